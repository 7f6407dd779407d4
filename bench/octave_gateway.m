% The cost of marl's outputs after x: x = marl(A, b, c) against
% [x, fval, exitflag, output] = marl(A, b, c) (the same run, plus the
% history of every pass and the struct), interleaved, median of many calls,
% on two fits: a short run (a low-condition fit, about 20 passes) and a long
% one (about 500 passes, so the history grows several times). Run with the
% built marl.mex on the path:
%   octave-cli --no-gui --no-history --eval "addpath('<dir of marl.mex>', 'bench'); octave_gateway"
rand('seed', 3);
m = 300;
n = 69;
cases = {'low-condition fit', 1.0; 'high-condition fit', 0.9};
repeats = 101;
for k = 1:size(cases, 1)
  M = (2 * rand(m, n) - 1) .* (cases{k, 2} .^ (0:n-1));
  y = M * (2 * rand(n, 1) + 0.5) + 0.01 * (2 * rand(m, 1) - 1);
  A = M' * M;
  b = M' * y;
  c = y' * y;
  [x, fval, exitflag, output] = marl(A, b, c);
  previous = exist('marl_previous', 'file') == 3;
  one = zeros(repeats, 1);
  four = zeros(repeats, 1);
  before = zeros(repeats, 1);
  for r = 1:repeats
    t = tic;
    x = marl(A, b, c);
    one(r) = toc(t);
    t = tic;
    [x, fval, exitflag, output] = marl(A, b, c);
    four(r) = toc(t);
    if previous
      t = tic;
      x = marl_previous(A, b, c);
      before(r) = toc(t);
    end
  end
  printf('octave gateway, %s (%d passes): x = marl %8.1f us, four outputs %8.1f us, +%.1f%%\n', ...
         cases{k, 1}, output.iterations, 1e6 * median(one), 1e6 * median(four), ...
         100 * (median(four) / median(one) - 1));
  if previous
    printf('octave gateway, %s: x = marl_previous %8.1f us (this build''s x = marl %+.1f%%)\n', ...
           cases{k, 1}, 1e6 * median(before), 100 * (median(one) / median(before) - 1));
  end
end
