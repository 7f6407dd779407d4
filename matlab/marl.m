function x = marl(A, b, c)
%MARL  Minimize the quadratic 0.5*(x'*A*x + c) - b'*x over 69 unknowns.
%   X = MARL(A, B, C) runs nonlinear conjugate gradients (Polak-Ribiere,
%   clipped at zero) from the zero vector and returns the point it ends on
%   as a new 69x1 double column. The gradient used is A'*x - b, which is the
%   gradient of the objective when A is symmetric.
%
%   A  a full real double array holding at least 69*69 = 4761 values; its
%      first 4761 values, in storage order, are the 69x69 matrix, column
%      by column. Any shape serves.
%   B  a full real double array holding at least 69 values; the first 69
%      are used.
%   C  a real numeric or logical scalar; for a longer array its first value
%      is used. It shifts the objective only, so it matters only to the
%      stopping tests.
%
%   Inputs after the third are ignored. The results are the same bits on
%   every platform the module is built for.
%
%   Errors (identifiers):
%     marl:tooFewInputs      fewer than three inputs
%     marl:notDouble         A or B is not of class double
%     marl:sparse            A, B or C is sparse
%     marl:complex           A, B or C has an imaginary part
%     marl:tooFewValues      A holds fewer than 4761 values, or B fewer than 69
%     marl:notNumeric        C is neither numeric nor logical
%     marl:emptyScalar       C is empty
%     marl:outputNotCreated  the 69x1 result could not be created
%     marl:notCompiled       this help file ran: no compiled module is on the path
%
%   MARL is a compiled module (marl.mexw64, marl.mexa64, marl.mexmaca64,
%   marl.mexmaci64, or marl.mex in GNU Octave); this file holds its help
%   only. Build the module with BUILD_MARL.
%
%   Example:
%     A = gallery('lehmer', 69); b = ones(69, 1);
%     x = marl(A, b, 0);
%     norm(A*x - b)
%
%   See also BUILD_MARL, MLDIVIDE.

% Reached only when MATLAB or Octave finds no compiled module next to or
% ahead of this file.
error('marl:notCompiled', ...
      'The compiled marl module is not on the path; run build_marl to make it.');
end
