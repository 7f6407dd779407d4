function compare_results(where, problems, serial, results)
% results{k} is the {x, pid} that problem k gave in a worker. Every x must
% be a 69x1 double column with the bits of the serial call (NaN payloads
% and signs of zero included: nothing on the way may convert a value), and
% every pid must be another process than this one, so that a function that
% quietly fell back to running here cannot pass.
  if numel(results) ~= numel(problems)
    error('marl_test:count', '%s: %d results for %d problems', where, numel(results), numel(problems));
  end
  failed = {};
  for k = 1:numel(problems)
    [x, pid] = results{k}{:};
    if ~isa(x, 'double') || ~isreal(x) || ~isequal(size(x), [69 1])
      printf('%s, %s: result is %s %s, not a real 69x1 double column\n', where, ...
             problems(k).name, class(x), mat2str(size(x)));
      failed{end + 1} = problems(k).name;
      continue;
    end
    bits = typecast(x, 'uint64');
    bad = find(bits ~= serial{k});
    for i = bad(1:min(end, 3))'
      printf('%s, %s: x(%d) is %016x, the serial call gives %016x\n', where, ...
             problems(k).name, i, bits(i), serial{k}(i));
    end
    if ~isempty(bad)
      failed{end + 1} = problems(k).name;
    end
    if pid == getpid()
      error('marl_test:notParallel', '%s: %s ran in the calling process', where, problems(k).name);
    end
  end
  if ~isempty(failed)
    error('marl_test:bits', '%s differs from serial calls on: %s', where, strjoin(failed, ', '));
  end
  printf('%s: %d problems bit-identical to serial calls\n', where, numel(problems));
end
