function check_calls(moduleDir, edgeFile)
% The calls at the edge of marl's contract, from Octave: every valid form
% gives the Linux library's bits for the edge problem, and every call
% outside the contract raises the error with its marl: identifier while
% Octave carries on.
  use_module(moduleDir);
  p = read_problems(edgeFile);
  A = p.A;
  b = p.b;
  c = p.c;           % 1, exact in every numeric and logical class
  want = hex_of(p.x);
  A0 = hex_of(A);
  b0 = hex_of(b);
  ok = true;

  % Valid calls: any shape holding enough values (only the first 4761 / 69
  % are read, so the NaNs after them must not matter), inputs after the
  % third ignored, c of any numeric or logical class.
  valid = {
    'plain',                        @() marl(A, b, c)
    'inputs after the third',       @() marl(A, b, c, 'ignored', {1, 2}, struct('f', 1), @sin)
    'A as a column',                @() marl(A(:), b, c)
    'A as a row',                   @() marl(A(:)', b, c)
    'A as 9x23x23',                 @() marl(reshape(A, 9, 23, 23), b, c)
    'A with values after 4761',     @() marl([A, NaN(69, 2)], b, c)
    'b as a row',                   @() marl(A, b', c)
    'b as 3x23',                    @() marl(A, reshape(b, 3, 23), c)
    'b with values after 69',       @() marl(A, [b; NaN(5, 1)], c)
    'c logical',                    @() marl(A, b, true)
    'c single',                     @() marl(A, b, single(1))
    'c int8',                       @() marl(A, b, int8(1))
    'c uint64',                     @() marl(A, b, uint64(1))
    'c a vector (first value used)',@() marl(A, b, [1, 7, NaN])
  };
  for i = 1:rows(valid)
    ok = run_valid(valid{i, 1}, valid{i, 2}, want) && ok;
  end

  % No output asked for: slot 0 is still filled and becomes ans.
  marl(A, b, c);
  ok = report_mismatch('no output requested (ans)', ans, want) && ok;

  % Two to four outputs: x is the same (check_outputs checks the others).
  [x1, x2] = marl(A, b, c);
  ok = report_mismatch('two outputs, first', x1, want) && ok;
  [x1, x2, x3, x4] = marl(A, b, c);
  ok = report_mismatch('four outputs, first', x1, want) && ok;

  % Calls outside the contract.
  f = @(v) v;
  bad = {
    'no inputs',               {},                                'marl:tooFewInputs'
    'one input',               {A},                               'marl:tooFewInputs'
    'two inputs',              {A, b},                            'marl:tooFewInputs'
    'A single',                {single(A), b, c},                 'marl:notDouble'
    'A int32',                 {int32(A), b, c},                  'marl:notDouble'
    'A logical',               {true(69), b, c},                  'marl:notDouble'
    'A char',                  {repmat('a', 69, 69), b, c},       'marl:notDouble'
    'A cell',                  {num2cell(A), b, c},               'marl:notDouble'
    'A struct',                {struct('A', A), b, c},            'marl:notDouble'
    'A function handle',       {f, b, c},                         'marl:notDouble'
    'A sparse',                {sparse(A), b, c},                 'marl:sparse'
    'A complex',               {complex(A, 0), b, c},             'marl:complex'
    'A empty',                 {[], b, c},                        'marl:tooFewValues'
    'A 4760 values',           {A(1:4760), b, c},                 'marl:tooFewValues'
    'A 69x68',                 {A(:, 1:68), b, c},                'marl:tooFewValues'
    'b single',                {A, single(b), c},                 'marl:notDouble'
    'b char',                  {A, repmat('b', 69, 1), c},        'marl:notDouble'
    'b sparse',                {A, sparse(b), c},                 'marl:sparse'
    'b complex',               {A, b + 1i, c},                    'marl:complex'
    'b empty',                 {A, zeros(0, 1), c},               'marl:tooFewValues'
    'b 68 values',             {A, b(1:68), c},                   'marl:tooFewValues'
    'b and c swapped',         {A, c, b},                         'marl:tooFewValues'
    'c char',                  {A, b, '1'},                       'marl:notNumeric'
    'c cell',                  {A, b, {1}},                       'marl:notNumeric'
    'c struct',                {A, b, struct('c', 1)},            'marl:notNumeric'
    'c function handle',       {A, b, f},                         'marl:notNumeric'
    'c empty double',          {A, b, []},                        'marl:emptyScalar'
    'c empty 0x3',             {A, b, zeros(0, 3)},               'marl:emptyScalar'
    'c empty int8',            {A, b, int8([])},                  'marl:emptyScalar'
    'c complex',               {A, b, 1 + 2i},                    'marl:complex'
    'c sparse',                {A, b, sparse(1)},                 'marl:sparse'
    'c sparse logical',        {A, b, sparse(true)},              'marl:sparse'
  };
  for i = 1:rows(bad)
    ok = run_bad('marl', bad{i, 1}, 1, bad{i, 2}, bad{i, 3}) && ok;
  end

  % More than four outputs, refused before any input is looked at (the
  % inputs here would fail every check).
  try
    [o1, o2, o3, o4, o5] = marl();
    printf('five outputs: accepted\n');
    ok = false;
  catch err
    if ~strcmp(err.identifier, 'marl:tooManyOutputs')
      printf('five outputs: raised "%s" (%s)\n', err.identifier, err.message);
      ok = false;
    end
  end
  % Messages read well after Octave's "marl: " prefix: they do not name
  % the module again.
  try
    marl(A, b);
  catch err
    if ~isempty(strfind(err.message, 'marl: marl'))
      printf('message repeats the module name: %s\n', err.message);
      ok = false;
    end
  end

  % The inputs are MATLAB's own buffers: the module must not have written
  % to them, and after all the rejected calls it still works.
  if ~isequal(hex_of(A), A0) || ~isequal(hex_of(b), b0)
    printf('the module changed A or b\n');
    ok = false;
  end
  ok = run_valid('valid call after the rejected ones', @() marl(A, b, c), want) && ok;

  if ~ok
    error('marl_test:calls', 'edge-call checks failed');
  end
  printf('%d valid and %d rejected calls as expected\n', rows(valid) + 4, rows(bad) + 1);
end

function ok = run_valid(label, call, want)
  try
    ok = report_mismatch(label, call(), want);
  catch err
    printf('%s: raised %s: %s\n', label, err.identifier, err.message);
    ok = false;
  end
end
