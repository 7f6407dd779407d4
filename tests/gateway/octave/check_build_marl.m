function check_build_marl(matlabDir, outDir, problemsFile, digestFile)
% build_marl, run in Octave, compiles the module with Octave's mex
% (mkoctfile --mex) into outDir, and that module gives the Linux library's
% bits on every test problem.
  if exist(fullfile(outDir, 'marl.mex'), 'file')
    delete(fullfile(outDir, 'marl.mex'));
  end
  addpath(matlabDir);
  build_marl(outDir);
  rmpath(matlabDir);  % so that marl resolves to the new module, not marl.m
  check_problems(outDir, problemsFile, digestFile);
end
