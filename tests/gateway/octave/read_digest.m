function [expected, reports] = read_digest(file)
% Reads the output of marl-problem-digest: a map from problem name to the
% 69x16 char matrix of the bit patterns of its solution x, and a map from
% problem name to the library's report of that run: a struct with f (the
% objective's 16 hex digits), passes, evaluations and stop.
  text = fileread(file);
  lines = strsplit(text, "\n");
  expected = containers.Map();
  reports = containers.Map();
  for i = 1:numel(lines)
    line = lines{i};
    if strncmp(line, ' x=', 3)
      expected(name) = reshape(line(4:end), 16, [])';
    elseif ~isempty(line)
      fields = strsplit(line, ' ');
      name = fields{1};
      r = struct('f', fields{2}(3:end), 'passes', str2double(fields{3}(8:end)), ...
                 'evaluations', str2double(fields{4}(13:end)), 'stop', fields{5}(6:end));
      reports(name) = r;
    end
  end
end
