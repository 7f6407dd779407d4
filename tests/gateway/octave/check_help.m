function check_help(moduleFile, matlabDir, edgeFile, workDir)
% The help-only marl.m beside the compiled module: help marl shows its
% text, while a call still runs the module. Alone, marl.m says that the
% module is missing.
  p = read_problems(edgeFile);
  both = fullfile(workDir, 'both');
  alone = fullfile(workDir, 'help-only');
  for d = {both, alone}
    if exist(d{1}, 'dir')
      confirm_recursive_rmdir(false, 'local');
      rmdir(d{1}, 's');
    end
    mkdir(d{1});
    copyfile(fullfile(matlabDir, 'marl.m'), d{1});
  end
  copyfile(moduleFile, fullfile(both, 'marl.mex'));

  addpath(both, '-begin');
  text = evalc('help marl');
  if isempty(strfind(text, 'X = MARL(A, B, C)')) || isempty(strfind(text, 'marl:tooFewValues'))
    error('marl_test:help', 'help marl does not show marl.m''s text:\n%s', text);
  end
  if ~report_mismatch('marl.m and marl.mex side by side', marl(p.A, p.b, p.c), hex_of(p.x))
    error('marl_test:help', 'with marl.m beside it, the module was not what ran');
  end
  rmpath(both);
  clear marl;

  addpath(alone, '-begin');
  try
    marl(p.A, p.b, p.c);
    error('marl_test:help', 'marl.m alone returned normally');
  catch err
    if ~strcmp(err.identifier, 'marl:notCompiled')
      error('marl_test:help', 'marl.m alone raised "%s": %s', err.identifier, err.message);
    end
  end
  rmpath(alone);
  printf('help marl from marl.m; calls run the compiled module\n');
end
