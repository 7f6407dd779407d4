function h = hex_of(x)
% Bit patterns of x, one row of 16 lower-case hex digits per value, every
% NaN as 7ff8000000000000, the one pattern marl-problem-digest prints for
% all NaNs (a NaN's sign and payload carry no meaning).
  h = lower(num2hex(x(:)));
  h(isnan(x(:)), :) = repmat('7ff8000000000000', nnz(isnan(x(:))), 1);
end
