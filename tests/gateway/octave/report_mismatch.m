function ok = report_mismatch(label, x, want)
% Compares x with the expected bit patterns want (69x16 char); prints the
% first values that differ. True when all 69 agree and x is a real 69x1
% double column.
  ok = true;
  if ~isa(x, 'double') || ~isreal(x) || issparse(x) || ~isequal(size(x), [69 1])
    printf('%s: result is %s %s, not a real 69x1 double column\n', label, ...
           class(x), mat2str(size(x)));
    ok = false;
    return;
  end
  got = hex_of(x);
  bad = find(any(got ~= want, 2));
  for i = bad(1:min(end, 3))'
    printf('%s: x(%d) is %s, the Linux library gives %s\n', label, i, got(i, :), want(i, :));
  end
  ok = isempty(bad);
end
