function check_pararrayfun(moduleDir, problemsFile)
% marl under the parallel package's pararrayfun, in three worker processes
% on this machine, gives the bits of serial calls on every test problem.
  if isempty(pkg('list', 'parallel'))
    printf('octave-parallel is not installed\n');
    exit(77);
  end
  pkg load parallel
  [problems, serial] = load_problem_set(moduleDir, problemsFile);
  % The workers are forked from this process: they see the path and the
  % problems as they are here, and get only the index through the pipe.
  solve = @(k) {marl(problems(k).A, problems(k).b, problems(k).c), getpid()};
  results = pararrayfun(3, solve, 1:numel(problems), 'UniformOutput', false);
  compare_results('pararrayfun', problems, serial, results);
end
