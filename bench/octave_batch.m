% 240 fits that share one A: marl_batch on all cores against a loop of marl
% calls, and marl_batch on one thread against the same loop, interleaved,
% median of 9 rounds. The fits are the normal equations of one 300x69 model
% and 240 signals. Run with the built modules on the path:
%   octave-cli --no-gui --no-history --eval "addpath('<dir of the modules>', 'bench'); octave_batch"
rand('seed', 11);
m = 300;
n = 69;
fits = 240;
rounds = 9;
M = 2 * rand(m, n) - 1;
Y = M * (2 * rand(n, fits) + 0.5) + 0.01 * (2 * rand(m, fits) - 1);
A = M' * M;
B = M' * Y;
C = sum(Y .^ 2, 1);

X = marl_batch(A, B, C);
loop = zeros(rounds, 1);
all = zeros(rounds, 1);
one = zeros(rounds, 1);
for r = 1:rounds
  t = tic;
  for k = 1:fits
    x = marl(A, B(:, k), C(k));
  end
  loop(r) = toc(t);
  t = tic;
  X = marl_batch(A, B, C);
  all(r) = toc(t);
  t = tic;
  X1 = marl_batch(A, B, C, 'Threads', 1);
  one(r) = toc(t);
end
same = true;
for k = 1:fits
  same = same && isequal(num2hex(marl(A, B(:, k), C(k))), num2hex(X(:, k)));
end
printf('octave batch: %d fits on one A, %d cores; loop of marl %8.1f ms\n', fits, nproc(), ...
       1e3 * median(loop));
printf('octave batch: marl_batch, all threads      %8.1f ms  (%.2fx the loop)\n', ...
       1e3 * median(all), median(loop) / median(all));
printf('octave batch: marl_batch, ''Threads'', 1      %8.1f ms  (%.2fx the loop)\n', ...
       1e3 * median(one), median(loop) / median(one));
printf('octave batch: columns bit for bit the loop''s: %d\n', same);
