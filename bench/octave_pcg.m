% Times one marl call against Octave's own pcg(A, b, 1e-6, 1000) on a hard
% least-squares problem: the normal equations of 150 noisy observations whose
% column k is scaled by 0.93^k, so that A = M'M has a condition number of
% about 1e5. Run by scripts/bench.sh with the built marl.mex on the path:
%   octave-cli --no-gui --no-history --eval "addpath('<dir of marl.mex>'); octave_pcg"
rand('seed', 2);
rows = 150;
n = 69;
M = (2 * rand(rows, n) - 1) .* (0.93 .^ (0:n-1));
truth = 2 * rand(n, 1) + 0.5;
y = M * truth + 0.01 * (2 * rand(rows, 1) - 1);
A = M' * M;
b = M' * y;
c = y' * y;

% The best of many calls, since a single call takes milliseconds.
repeats = 200;
x = marl(A, b, c);
[xp, flag, relres, iterations] = pcg(A, b, 1e-6, 1000);
tMarl = inf;
for r = 1:repeats
  tic;
  x = marl(A, b, c);
  tMarl = min(tMarl, toc);
end
tPcg = inf;
for r = 1:repeats
  tic;
  [xp, flag] = pcg(A, b, 1e-6, 1000);
  tPcg = min(tPcg, toc);
end

printf('octave: marl(A, b, c)            %9.1f us  (objective %.6g)\n', 1e6 * tMarl, ...
       0.5 * (x' * A * x + c) - b' * x);
printf('octave: pcg(A, b, 1e-6, 1000)    %9.1f us  (%d iterations, flag %d, objective %.6g)\n', ...
       1e6 * tPcg, iterations, flag, 0.5 * (xp' * A * xp + c) - b' * xp);
printf('octave: marl time / pcg time     %9.3f  (at most 0.5 wanted)\n', tMarl / tPcg);
