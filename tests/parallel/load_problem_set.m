function [problems, serial] = load_problem_set(moduleDir, problemsFile)
% Loads the shared test problems and solves each with one plain marl call
% in this process: the reference bits that the same calls must give again
% in other processes and on other machines.
  use_module(moduleDir);
  problems = read_problems(problemsFile);
  if isempty(problems)
    error('marl_test:set', 'no problems in %s', problemsFile);
  end
  serial = cell(1, numel(problems));
  for k = 1:numel(problems)
    serial{k} = typecast(marl(problems(k).A, problems(k).b, problems(k).c), 'uint64');
  end
end
