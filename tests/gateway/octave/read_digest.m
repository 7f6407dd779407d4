function expected = read_digest(file)
% Reads the output of marl-problem-digest: a map from problem name to the
% 69x16 char matrix of the bit patterns of its solution x.
  text = fileread(file);
  lines = strsplit(text, "\n");
  expected = containers.Map();
  for i = 1:numel(lines)
    line = lines{i};
    if strncmp(line, ' x=', 3)
      expected(name) = reshape(line(4:end), 16, [])';
    elseif ~isempty(line)
      name = strtok(line);
    end
  end
end
