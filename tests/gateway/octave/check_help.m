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
  % The example at the top of the help runs as shown and fits: x is close
  % to M\y, and the run ended on the relative change, not on the level
  % test that an understated c would trip.
  lines = strtrim(strsplit(text, "\n"));
  first = find(strncmp(lines, 'randn(', 6), 1);
  last = find(strncmp(lines, 'norm(x - M\y)', 13), 1);
  if isempty(first) || isempty(last) || last < first
    error('marl_test:help', 'help marl shows no fit example');
  end
  example = strjoin(regexprep(lines(first:last), '%.*$', ''), "\n");
  gap = eval_example(example);
  if ~(gap < 1e-4)
    error('marl_test:help', 'the help''s fit example gives norm(x - M\\y) = %g', gap);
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

function gap = eval_example(example)
% Runs the help's example in a workspace of its own; returns norm(x - M\y).
  eval([example ';']);
  [~, ~, exitflag] = marl(M' * M, M' * y, y' * y);
  if exitflag ~= 1
    error('marl_test:help', 'the help''s fit example ended with exitflag %d', exitflag);
  end
  gap = norm(x - M \ y);
end
