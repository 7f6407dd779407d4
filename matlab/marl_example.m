%MARL_EXAMPLE  Solve the example problem of examples/fit with marl and with A\b.
%   The example is the least-squares fit of 69 coefficients to noisy
%   observations, as its normal equations A = M'*M, b = M'*y, c = y'*y, so
%   that the objective 0.5*(x'*A*x + c) - b'*x is half the squared residual.
%   Prints the objective at marl's x and at A\b, and how far apart they are.
%   Needs the compiled module on the path ahead of marl.m.
exampleDir = fullfile(fileparts(fileparts(mfilename('fullpath'))), 'examples', 'fit');
A = load(fullfile(exampleDir, 'A.txt'));
b = load(fullfile(exampleDir, 'b.txt'));
c = load(fullfile(exampleDir, 'c.txt'));

x = marl(A, b, c);
y = A \ b;

objective = @(v) 0.5 * (v' * A * v + c) - b' * v;
fprintf('objective at x = marl(A, b, c): %.17g\n', objective(x));
fprintf('objective at y = A\\b:           %.17g\n', objective(y));
fprintf('max |x - y|:                    %.3g\n', max(abs(x - y)));
