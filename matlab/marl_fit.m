function [X, fval, exitflag, output, stats] = marl_fit(M, Y, varargin)
%MARL_FIT  Least-squares fits from the data, with the same bits from the data to the answer.
%   X = MARL_FIT(M, Y) fits every column of Y on the columns of M by least
%   squares, min norm(M*x - Y(:, n)), as M\Y does.
%   X = MARL_FIT(M, Y, 'Method', 'qr') fits by a Householder QR of M, which
%   keeps the digits of M\Y on nearly collinear columns.
%   X = MARL_FIT(M, Y, 'Weights', W) minimizes sum(W .* (y - M*x).^2).
%   X = MARL_FIT(M, Y, Name, Value) sets the options 'Threads',
%   'MaxIterations', 'Equilibrate', 'Method' and 'Weights'.
%   [X, FVAL, EXITFLAG, OUTPUT] = MARL_FIT(...) also returns the objective,
%   whether each fit is a solution, and a report of each fit.
%   [X, FVAL, EXITFLAG, OUTPUT, STATS] = MARL_FIT(...) also returns LSCOV's
%   statistics of each fit: standard errors, mean squared error, covariance.
%
%   Example
%     randn('state', 1);
%     M = randn(300, 69);
%     y = M*(1:69)' + 0.01*randn(300, 1);
%     x = marl_fit(M, y);
%     norm(x - M\y)                             % about 4e-5 (of x up to 69)
%
%   Inputs
%     M  m x n, full, real, double, m >= 1, 1 <= n <= 69. An M of n < 69
%        columns gives bit for bit the first n rows of the fit of
%        [M, zeros(m, 69 - n)]; the exit flag, the rank and the statistics
%        refer to its n columns. m < n is accepted: the fit is then not
%        unique. An array of more dimensions whose trailing dimensions
%        multiply to 69 is read as m x 69, its values in storage order.
%     Y  m x N, full, real, double, one fit per column; N = 0 gives an nx0
%        X, as M\Y does. X is n x N.
%   NaN or Inf in M or Y gives EXITFLAG -2 (NaN), by either method.
%
%   The default method, 'cg', forms the normal equations in a fixed order,
%     A(j, k) = sum over i of M(i, j)*M(i, k)
%     b(j)    = sum over i of M(i, j)*Y(i, n)
%     c       = sum over i of Y(i, n)*Y(i, n)
%   every sum over the rows in increasing order from +0, each product
%   rounded before it is added (M'*M in MATLAB runs on a BLAS that reorders
%   these sums by CPU and thread count, so the answer would move), scales
%   each fit by exact powers of two (equilibration: the answer is right in
%   any units, and data in other units by powers of two give X and FVAL
%   moved by exactly those powers), and solves it as MARL(A, b, c) would.
%   A is formed once for all columns, which run on every core as MARL_BATCH
%   runs them. 'Equilibrate', false solves the raw normal equations: column
%   n is then bit for bit MARL(A, b, c).
%
%   'Method', 'qr' takes the columns of M in their given order, never
%   pivoted; a column whose part left after the columns before it is at most
%   2^-40 of its own norm (a zero column among them) is dropped and gets
%   x(j) = 0: X is the basic solution, as M\Y gives with its "rank
%   deficient" warning, not the minimum-norm fit of LSQMINNORM. One step of
%   iterative refinement follows. Use 'qr' when the columns may be nearly
%   dependent or the digits matter (NIST's Longley and Wampler fits: 11 to
%   15 correct digits, against 0 for 'cg'); 'cg' for well-conditioned data,
%   where it is faster on many columns of Y. 'qr' takes 'Threads', and
%   'MaxIterations' and 'Equilibrate' at their defaults alone (Inf, true):
%   it makes no passes and scales M's columns itself, so another value
%   raises marl:optionNotForMethod. It needs m*(69 + 8*T) doubles of
%   workspace on T threads (m*85 on one), m*77 at least (else
%   marl:outOfMemory).
%
%   'Weights', W: m weights, each finite and >= 0, at least one > 0. Each
%   row of M and Y is scaled by sqrt(W(i)), correctly rounded; a row of
%   weight 0 is left out exactly, as if it were not in M and Y.
%
%   Outputs (1xN rows and 1xN struct arrays, one element per column of Y)
%     FVAL      0.5*norm(M*x - y)^2 (with weights, 0.5*sum(W .* r.^2));
%               Inf, with a positive EXITFLAG, for data of 2^512 and up
%     EXITFLAG   1  converged ('cg'), or M of full column rank ('qr')
%                2  an exact fit ('cg')
%                3  'qr': M rank-deficient, X a basic solution (a
%                   least-squares fit, one of many: test EXITFLAG == 1 to
%                   accept only unique fits)
%                0  the iteration limit ('MaxIterations')
%               -1  the level test before converging; -2 NaN; -3 +Inf
%     OUTPUT    MARL's fields but history (iterations and funcCount are 0
%               for 'qr'; stop 'qr' or 'rank-deficient'); firstorderopt the
%               largest entry of the gradient in the data's own units
%               (max(abs(M'*r)) from the residual for 'qr'); method, 'cg' or
%               'qr'; rank, the rank of M for 'qr' and [] for 'cg'
%     STATS     stdx (nx1 standard errors, sqrt(diag(S))), mse
%               (norm(r)^2/(m - rank)) and S (nxn covariance, mse*inv(M'*M),
%               from the Householder QR of M), for either method; a dropped
%               column gets 0 in stdx and in S; with m <= rank they are NaN.
%               Made only when asked for (a second factorization).
%               MARL_LSCOV gives them in LSCOV's shapes.
%
%   Options, as name-value pairs after Y (names in any case)
%     'Threads', T         at most T threads (1 to 1024); by default as
%                          many as the hardware runs
%     'MaxIterations', P   at most P passes per fit (1 to 2^53, or Inf, the
%                          default: no limit); a fit that reaches it stops
%                          with EXITFLAG 0, OUTPUT.stop 'iteration-limit'
%                          and X as the last pass left it, and every fit
%                          that needs no more passes is unchanged
%     'Equilibrate', E     true (the default) or false
%     'Method', S          'cg' (the default) or 'qr' (any case)
%     'Weights', W         m weights
%
%   Errors (identifiers), all raised before anything is read:
%     marl:tooManyOutputs, marl:tooFewInputs (fewer than two inputs),
%     marl:notDouble, marl:sparse, marl:complex (M or Y),
%     marl:tooFewValues  M or Y is empty
%     marl:badSize       M has more than 69 columns (the most is 69)
%     marl:sizeMismatch  Y does not have as many rows as M
%     marl:badOption, marl:badThreads, marl:badMaxIterations,
%     marl:badEquilibrate, marl:solverFailed, as for MARL_BATCH
%     marl:badMethod     'Method' is not 'cg' or 'qr'
%     marl:optionNotForMethod  'Method', 'qr' with 'MaxIterations' (not
%                        Inf) or 'Equilibrate', false
%     marl:badWeights    'Weights' not m finite values >= 0, one > 0
%     marl:outOfMemory   no memory for the QR's workspace
%
%   Why the fit is formed and scaled as it is, the QR method and the
%   statistics in full: docs/batch-and-fit.md and docs/qr.md.
%
%   MARL_FIT is a compiled module (marl_fit.mexw64, .mexa64, .mexmaca64,
%   .mexmaci64, or marl_fit.mex in GNU Octave); this file holds its help
%   only. Build the modules with BUILD_MARL.
%
%   See also MARL, MARL_BATCH, MARL_LSCOV, MLDIVIDE, LSCOV, LSQMINNORM, QR, BUILD_MARL.

% Reached only when MATLAB or Octave finds no compiled module next to or
% ahead of this file.
error('marl:notCompiled', ...
      'The compiled marl_fit module is not on the path; run build_marl to make it.');
end

% Tests for Octave (`test marl_fit`, with the compiled modules on the path,
% as after `pkg load marl`); MATLAB reads them as comments.
%
% M (200x69, full rank) and Y hold integers of at most 6 digits, so every
% product and every partial sum of M'*M, M'*Y and Y'*Y is an integer far
% below 2^53: exact in any order, so Octave's BLAS forms the same A, b and
% c bits as marl_fit's row order, and marl_fit must then give the bits of
% marl on them.
%!shared M, Y, t
%! i = (1:200)';
%! j = 1:69;
%! M = mod((i * j) .* (i + j) + 7 * j, 1009) - 504;
%! t = mod(j', 5) - 2;
%! Y = [M * t + mod(i, 3) - 1, M * (2 * t) + mod(i, 5) - 2];
%!test
%! % Without equilibration a fit is marl on its normal equations, which
%! % integer data make exact in any order of summation.
%! A = M' * M;
%! for threads = {{'Threads', 1}, {'Threads', 2}, {}}
%!   [X, fval, exitflag, output] = marl_fit(M, Y, 'Equilibrate', false, threads{1}{:});
%!   for n = 1:2
%!     [x, f, e, o] = marl(A, M' * Y(:, n), Y(:, n)' * Y(:, n));
%!     assert(X(:, n), x);
%!     assert([fval(n), exitflag(n)], [f, e]);
%!     assert([output(n).iterations, output(n).funcCount], [o.iterations, o.funcCount]);
%!   end
%! end
%! % The fit is M\Y's, up to the relative stopping test on the objective.
%! assert(X, M \ Y, 1e-3 * norm(M \ Y, Inf));
%!test
%! % Equilibrated (the default), units that change by powers of two move x
%! % and fval by exactly those powers: y by 2^-30, column 3 of M by 2^12.
%! [X, fval] = marl_fit(M, Y);
%! Ms = M;
%! Ms(:, 3) = Ms(:, 3) * 2^12;
%! [Xs, fvals, exitflag] = marl_fit(Ms, Y * 2^-30);
%! expected = X * 2^-30;
%! expected(3, :) = expected(3, :) * 2^-12;
%! assert(Xs, expected);
%! assert(fvals, fval * 2^-60);
%! assert(all(exitflag > 0));
%!test
%! % A NaN in Y ends that column's run on the level test, with a NaN
%! % objective and the exit flag -2, and leaves the other column as it was.
%! Ynan = Y;
%! Ynan(7, 2) = NaN;
%! [X, fval, exitflag] = marl_fit(M, Ynan);
%! assert(X(:, 1), marl_fit(M, Y(:, 1)));
%! assert(exitflag(2), -2);
%! assert(isnan(fval(2)));
%!test
%! % 'qr' on the full-rank M: the fit of M\Y, flag 1, rank 69, no passes,
%! % the same bits on any thread count, and fval from the residual.
%! [X, fval, exitflag, output] = marl_fit(M, Y, 'Method', 'qr', 'Threads', 1);
%! assert(marl_fit(M, Y, 'method', 'QR', 'Threads', 3), X);
%! assert(X, M \ Y, 1e-9 * norm(M \ Y, Inf));
%! assert(exitflag, [1 1]);
%! assert([output.rank], [69 69]);
%! assert({output.method}, {'qr', 'qr'});
%! assert({output.stop}, {'qr', 'qr'});
%! assert([output.iterations, output.funcCount], zeros(1, 4));
%! assert(fval, 0.5 * sum((Y - M * X) .^ 2), 1e-9 * max(fval));
%!test
%! % Zero columns, as in a design padded to 69: x(j) = 0 there, the others
%! % the fit on the kept columns, the rank theirs and the flag 3.
%! Mp = [M(:, 1:7), zeros(200, 62)];
%! [X, fval, exitflag, output] = marl_fit(Mp, Y(:, 1), 'Method', 'qr');
%! assert(X(8:69), zeros(62, 1));
%! assert(X(1:7), Mp(:, 1:7) \ Y(:, 1), 1e-9 * norm(Mp(:, 1:7) \ Y(:, 1), Inf));
%! assert([exitflag, output.rank], [3, 7]);
%! assert(output.stop, 'rank-deficient');
%!error id=marl:badMethod marl_fit(ones(3, 69), ones(3, 1), 'Method', 'lu')
%!error id=marl:optionNotForMethod
%! marl_fit(ones(3, 69), ones(3, 1), 'MaxIterations', 5, 'Method', 'qr')
%!error id=marl:badOption marl_batch(eye(69), ones(69, 1), 1, 'Method', 'qr')
%!error id=marl:tooFewInputs marl_fit(ones(3, 69))
%!error id=marl:notDouble marl_fit(single(ones(3, 69)), ones(3, 1))
%!error id=marl:badSize marl_fit(ones(3, 70), ones(3, 1))
%!error id=marl:badWeights marl_fit(ones(3, 2), ones(3, 1), 'Weights', [1 -1 1])
%!error id=marl:badWeights marl_fit(ones(3, 2), ones(3, 1), 'Weights', [1 1])
%!error id=marl:badWeights marl_fit(ones(3, 2), ones(3, 1), 'Weights', [1 NaN 1])
%!error id=marl:badWeights marl_fit(ones(3, 2), ones(3, 1), 'Weights', [0 0 0])
%!error id=marl:tooManyOutputs [a, b, c, d, e, f] = marl_fit(ones(3, 2), ones(3, 1))
%!test
%! % Seven columns: the padded fit's first rows bit for bit, and for 'qr'
%! % flag 1 and rank 7 (the design has full rank).
%! Mp = [M(:, 1:7), zeros(200, 62)];
%! for method = {'cg', 'qr'}
%!   [X, fval, exitflag, output] = marl_fit(M(:, 1:7), Y, 'Method', method{1});
%!   [Xp, fvalp, exitflagp] = marl_fit(Mp, Y, 'Method', method{1});
%!   assert(size(X), [7 2]);
%!   assert(X, Xp(1:7, :));
%!   assert(fval, fvalp);
%!   if strcmp(method{1}, 'qr')
%!     assert([exitflag, output.rank], [1 1 7 7]);
%!   else
%!     assert(exitflag, exitflagp);
%!   end
%! end
%!test
%! % The statistics of an exactly representable design (the C tests' worked
%! % example): R = [-2 -2; 0 -4], inv(M'*M) = [20 -4; -4 4]/64, residual
%! % (0, 0, 3, -1), mse 10/2; with weight 4 on row 3, (0, 0, 6, -1), 37/2.
%! Me = [2 2; 0 4; 0 0; 0 0];
%! ye = [2; 4; 3; -1];
%! C = [20 -4; -4 4] / 64;
%! for c = {{[], 5}, {[1 1 4 1], 18.5}}
%!   [w, mse] = c{1}{:};
%!   args = {'Method', 'qr'};
%!   if ~isempty(w)
%!     args = [args, {'Weights', w}];
%!   end
%!   [x, ~, exitflag, ~, stats] = marl_fit(Me, ye, args{:});
%!   assert([x; exitflag], [0; 1; 1]);
%!   assert(stats.mse, mse);
%!   assert(stats.S, mse * C);
%!   assert(stats.stdx, sqrt(mse * diag(C)));
%! end
%!test
%! % A weight of 0 removes its row: the same bits as the fit without it.
%! w = 1 + mod((1:200)', 4);
%! w([5 77]) = 0;
%! keep = w > 0;
%! for method = {'cg', 'qr'}
%!   [X, fval, ~, ~, s] = marl_fit(M(:, 1:9), Y, 'Method', method{1}, 'Weights', w);
%!   [X2, fval2, ~, ~, s2] = marl_fit(M(keep, 1:9), Y(keep, :), 'Method', method{1}, ...
%!                                    'Weights', w(keep));
%!   assert({X, fval, s}, {X2, fval2, s2});
%! end
%!error id=marl:sizeMismatch marl_fit(ones(3, 69), ones(4, 1))
%!assert(size(marl_fit(ones(3, 69), zeros(3, 0))), [69 0])
%!error id=marl:badThreads marl_fit(ones(3, 69), ones(3, 1), 'Threads', -1)
