function check_batch(moduleDir, problemsFile, digestFile)
% marl_batch from Octave: every column of a batch of the whole problem set
% (finite and non-finite problems mixed, one A per problem) has the bits,
% counts and stop reason the Linux library reports for that problem alone,
% on 1, 3 and all threads; batches on one shared A and one shared c give,
% column by column, what marl gives; and every call outside the contract
% raises its marl: identifier.
  use_module(moduleDir);
  problems = read_problems(problemsFile);
  [expected, reports] = read_digest(digestFile);
  flags = containers.Map({'relative-change', 'level', 'infinite'}, {1, 2, -3});
  n = numel(problems);
  A = cat(3, problems.A);
  B = [problems.b];
  C = [problems.c];
  ok = true;

  for threads = {{'Threads', 1}, {'Threads', 3}, {}}
    label = sprintf('one A per problem, %s', describe(threads{1}));
    [X, fval, exitflag, output] = marl_batch(A, B, C, threads{1}{:});
    if ~isequal(size(X), [69 n]) || ~isequal(size(fval), [1 n]) || ...
       ~isequal(size(exitflag), [1 n]) || ~isequal(size(output), [1 n])
      printf('%s: outputs of sizes %s %s %s %s\n', label, mat2str(size(X)), ...
             mat2str(size(fval)), mat2str(size(exitflag)), mat2str(size(output)));
      ok = false;
      continue;
    end
    for k = 1:n
      p = problems(k);
      r = reports(p.name);
      good = report_mismatch([label ', ' p.name], X(:, k), expected(p.name)) && ...
             strcmp(hex_of(fval(k)), r.f) && exitflag(k) == flags(r.stop) && ...
             output(k).iterations == r.passes && output(k).funcCount == r.evaluations && ...
             strcmp(output(k).stop, r.stop) && ~isempty(output(k).message);
      if ~good
        printf('%s, %s: fval, exitflag or output differ from the library''s report\n', label, p.name);
        ok = false;
      end
    end
  end
  if isfield(output, 'history')
    printf('the batch''s output has a history field\n');
    ok = false;
  end

  % One shared A (the first problem's), every problem's b and c; then one
  % shared c of another class, which is read as marl reads it.
  A1 = problems(1).A;
  X = marl_batch(A1, B, C, 'threads', 3);
  Xc = marl_batch(A1, B, int8(1));
  for k = 1:n
    ok = report_mismatch(sprintf('shared A, column %d', k), X(:, k), ...
                         hex_of(marl(A1, B(:, k), C(k)))) && ok;
    ok = report_mismatch(sprintf('shared A and c, column %d', k), Xc(:, k), ...
                         hex_of(marl(A1, B(:, k), int8(1)))) && ok;
  end
  % A 69x(69*N) holds the same values as 69x69xN.
  ok = isequal(hex_of(marl_batch(reshape(A, 69, []), B, C)), hex_of(marl_batch(A, B, C))) && ok;

  b = B(:, 1:3);
  c = C(1:3);
  f = @(v) v;
  bad = {
    'five outputs',            5, {A1, b, c},                        'marl:tooManyOutputs'
    'two inputs',              1, {A1, b},                           'marl:tooFewInputs'
    'A single',                1, {single(A1), b, c},                'marl:notDouble'
    'A sparse',                1, {sparse(A1), b, c},                'marl:sparse'
    'A complex',               1, {complex(A1, 0), b, c},            'marl:complex'
    'A 69x68',                 1, {A1(:, 1:68), b, c},               'marl:tooFewValues'
    'A 70x69',                 1, {[A1; A1(1, :)], b, c},            'marl:badSize'
    'A 69x70',                 1, {[A1, A1(:, 1)], b, c},            'marl:badSize'
    'A 2 matrices, B 3 columns', 1, {cat(3, A1, A1), b, c},          'marl:sizeMismatch'
    'B int32',                 1, {A1, int32(b), c},                 'marl:notDouble'
    'B sparse',                1, {A1, sparse(b), c},                'marl:sparse'
    'B empty',                 1, {A1, zeros(69, 0), c},             'marl:tooFewValues'
    'B 68 rows',               1, {A1, b(1:68, :), c},               'marl:badSize'
    'B 138x1',                 1, {A1, b(:, 1:2)(:), c(1)},          'marl:badSize'
    'C char',                  1, {A1, b, 'abc'},                    'marl:notNumeric'
    'C cell',                  1, {A1, b, {1}},                      'marl:notNumeric'
    'C empty',                 1, {A1, b, []},                       'marl:emptyScalar'
    'C complex',               1, {A1, b, c + 1i},                   'marl:complex'
    'C sparse',                1, {A1, b, sparse(c)},                'marl:sparse'
    'C 2 values for 3',        1, {A1, b, c(1:2)},                   'marl:sizeMismatch'
    'C int8, one per problem', 1, {A1, b, int8([1 2 3])},            'marl:notDouble'
    'option not a name',       1, {A1, b, c, 3},                     'marl:badOption'
    'option misspelt',         1, {A1, b, c, 'Thread', 2},           'marl:badOption'
    'option without value',    1, {A1, b, c, 'Threads'},             'marl:badOption'
    'Threads 0',               1, {A1, b, c, 'Threads', 0},          'marl:badThreads'
    'Threads 1.5',             1, {A1, b, c, 'Threads', 1.5},        'marl:badThreads'
    'Threads NaN',             1, {A1, b, c, 'Threads', NaN},        'marl:badThreads'
    'Threads 2000',            1, {A1, b, c, 'Threads', 2000},       'marl:badThreads'
    'Threads [1 2]',           1, {A1, b, c, 'Threads', [1 2]},      'marl:badThreads'
    'Threads a handle',        1, {A1, b, c, 'Threads', f},          'marl:badThreads'
  };
  for i = 1:rows(bad)
    ok = run_bad('marl_batch', bad{i, :}) && ok;
  end
  if ~ok
    error('marl_test:batch', 'marl_batch checks failed');
  end
  printf('marl_batch: %d problems on 1, 3 and all threads as the library reports; %d rejected calls\n', ...
         n, rows(bad));
end

function text = describe(option)
  if isempty(option)
    text = 'all threads';
  else
    text = sprintf('%d threads', option{2});
  end
end
