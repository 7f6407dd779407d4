function check_fit(moduleDir)
% marl_fit from Octave against marl on the normal equations formed here by
% a loop that adds one row's outer product at a time,
%   A = A + M(i, :)' * M(i, :),  b = b + M(i, :)' * Y(i, n),  c = c + Y(i, n)^2,
% which takes every sum over the rows in order from +0 with each product
% rounded on its own (a product with one term is one multiplication): the
% order marl_fit promises. Tall, short and exact fits, several columns at
% once, NaN and Inf in M or Y, on 1, 3 and all threads; X, fval, exitflag
% and output must be marl's bits and reports. Then the calls outside the
% contract.
  use_module(moduleDir);
  rand('seed', 14);
  truth = 2 * rand(69, 1) + 0.5;
  tall = 2 * rand(300, 69) - 1;
  short = 2 * rand(40, 69) - 1;
  exact = 2 * rand(120, 69) - 1;
  withNaN = tall;
  withNaN(17, 5) = NaN;
  withInf = short;
  withInf(3, 60) = Inf;
  noisy = @(M, s) M * truth + s * (2 * rand(rows(M), 1) - 1);
  Ytall = [noisy(tall, 0.01), noisy(tall, 0.5), noisy(tall, 1e-3)];
  Ymixed = [noisy(tall, 0.01), noisy(tall, 0.01), noisy(tall, 0.01)];
  Ymixed(4, 2) = NaN;
  Ymixed(9, 3) = Inf;
  cases = {
    'tall, 300x69, three columns',        tall,    Ytall
    'short, 40x69',                        short,   noisy(short, 0.01)
    'exact, 120x69, y = M*truth',          exact,   exact * truth
    'tall with NaN and Inf in Y',          tall,    Ymixed
    'NaN in M',                            withNaN, noisy(tall, 0.01)
    'Inf in M',                            withInf, noisy(short, 0.01)
    'one row',                             tall(1, :), 3
  };
  ok = true;
  for i = 1:rows(cases)
    [label, M, Y] = cases{i, :};
    [A, B, C] = normal_equations(M, Y);
    for threads = {{'Threads', 1}, {'Threads', 3}, {}}
      [X, fval, exitflag, output] = marl_fit(M, Y, threads{1}{:});
      for n = 1:columns(Y)
        [x, f, e, o] = marl(A, B(:, n), C(n));
        where = sprintf('%s, column %d, %d threads option(s)', label, n, numel(threads{1}));
        good = report_mismatch(where, X(:, n), hex_of(x)) && ...
               strcmp(hex_of(fval(n)), hex_of(f)) && exitflag(n) == e && ...
               output(n).iterations == o.iterations && output(n).funcCount == o.funcCount && ...
               strcmp(output(n).stop, o.stop) && strcmp(output(n).message, o.message);
        if ~good
          printf('%s: fval, exitflag or output differ from marl''s\n', where);
          ok = false;
        end
      end
    end
    % One output gives the same X.
    ok = isequal(hex_of(marl_fit(M, Y)), hex_of(X)) && ok;
  end
  % The exact fit ends on the level test (its objective is a rounding
  % error), the noisy tall one on the relative change.
  [~, ~, e] = marl_fit(exact, exact * truth);
  [~, ~, e2] = marl_fit(tall, noisy(tall, 0.01));
  if e ~= 2 || e2 ~= 1
    printf('exact fit ended with exitflag %d, tall noisy fit with %d\n', e, e2);
    ok = false;
  end

  M = tall;
  y = Ytall(:, 1);
  bad = {
    'five outputs',          5, {M, y},                       'marl:tooManyOutputs'
    'one input',             1, {M},                          'marl:tooFewInputs'
    'M single',              1, {single(M), y},               'marl:notDouble'
    'M logical',             1, {M > 0, y},                   'marl:notDouble'
    'M sparse',              1, {sparse(M), y},               'marl:sparse'
    'M complex',             1, {complex(M, 0), y},           'marl:complex'
    'Y int16',               1, {M, int16(y)},                'marl:notDouble'
    'Y sparse',              1, {M, sparse(y)},               'marl:sparse'
    'Y complex',             1, {M, y + 1i},                  'marl:complex'
    'M empty',               1, {zeros(0, 69), zeros(0, 1)},  'marl:tooFewValues'
    'Y empty',               1, {M, zeros(300, 0)},           'marl:tooFewValues'
    'M 68 columns',          1, {M(:, 1:68), y},              'marl:badSize'
    'M transposed',          1, {M', y},                      'marl:badSize'
    'Y one row short',       1, {M, y(1:end-1)},              'marl:sizeMismatch'
    'Y a row',               1, {M, y'},                      'marl:sizeMismatch'
    'option misspelt',       1, {M, y, 'threds', 2},          'marl:badOption'
    'Threads -1',            1, {M, y, 'Threads', -1},        'marl:badThreads'
  };
  for i = 1:rows(bad)
    ok = run_bad('marl_fit', bad{i, :}) && ok;
  end
  if ~ok
    error('marl_test:fit', 'marl_fit checks failed');
  end
  printf('marl_fit: %d data sets as marl on the outer-product sums; %d rejected calls\n', ...
         rows(cases), rows(bad));
end

function [A, B, C] = normal_equations(M, Y)
% One row's outer product at a time, in row order, from +0.
  A = zeros(69);
  B = zeros(69, columns(Y));
  C = zeros(1, columns(Y));
  for i = 1:rows(M)
    A = A + M(i, :)' * M(i, :);
    B = B + M(i, :)' * Y(i, :);
    C = C + Y(i, :) .* Y(i, :);
  end
end
