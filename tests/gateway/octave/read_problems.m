function problems = read_problems(file)
% Reads problems written by marl-write-problems: per problem its name and
% the "A", "b", "c" (and, for the edge problem, "x") lines of hex bit
% patterns. Returns a struct array with fields name, A (69x69), b (69x1),
% c and x (69x1, empty when the file has none).
  fid = fopen(file, 'r');
  if fid < 0
    error('marl_test:io', 'cannot open %s', file);
  end
  problems = struct('name', {}, 'A', {}, 'b', {}, 'c', {}, 'x', {});
  line = fgetl(fid);
  while ischar(line)
    p = struct('name', line, 'A', [], 'b', [], 'c', [], 'x', []);
    p.A = reshape(values_of(fgetl(fid), 'A'), 69, 69);
    p.b = values_of(fgetl(fid), 'b');
    p.c = values_of(fgetl(fid), 'c');
    line = fgetl(fid);
    if ischar(line) && strncmp(line, 'x ', 2)
      p.x = values_of(line, 'x');
      line = fgetl(fid);
    end
    problems(end + 1) = p;
  end
  fclose(fid);
end

function v = values_of(line, label)
  if ~ischar(line) || ~strncmp(line, [label ' '], 2)
    error('marl_test:format', 'expected a "%s" line', label);
  end
  v = hex2num(reshape(line(3:end), 16, [])');
end
