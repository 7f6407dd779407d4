function check_problems(moduleDir, problemsFile, digestFile)
% x = marl(A, b, c) from Octave on every test problem gives the same bits
% as the Linux library (marl-problem-digest).
  use_module(moduleDir);
  problems = read_problems(problemsFile);
  expected = read_digest(digestFile);
  if numel(problems) ~= expected.Count
    error('marl_test:set', '%d problems, but the digest has %d', numel(problems), expected.Count);
  end
  failed = {};
  for p = problems
    if ~report_mismatch(p.name, marl(p.A, p.b, p.c), expected(p.name))
      failed{end + 1} = p.name;
    end
  end
  if ~isempty(failed)
    error('marl_test:bits', 'differs from the Linux library on: %s', strjoin(failed, ', '));
  end
  printf('%d problems bit-identical to the Linux library\n', numel(problems));
end
