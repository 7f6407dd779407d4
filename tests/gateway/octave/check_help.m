function check_help(moduleFile, matlabDir, edgeFile, workDir)
% The help-only marl.m beside the compiled module: help marl shows its
% text, while a call still runs the module. Alone, marl.m says that the
% module is missing. Likewise marl_batch.m and marl_fit.m beside their
% modules (found next to moduleFile), and the fit examples of the help of
% marl and marl_fit run as shown.
  p = read_problems(edgeFile);
  both = fullfile(workDir, 'both');
  alone = fullfile(workDir, 'help-only');
  for d = {both, alone}
    if exist(d{1}, 'dir')
      confirm_recursive_rmdir(false, 'local');
      rmdir(d{1}, 's');
    end
    mkdir(d{1});
    for name = {'marl', 'marl_batch', 'marl_fit'}
      copyfile(fullfile(matlabDir, [name{1} '.m']), d{1});
    end
  end
  moduleDir = fileparts(moduleFile);
  copyfile(moduleFile, fullfile(both, 'marl.mex'));
  copyfile(fullfile(moduleDir, 'marl_batch.mex'), fullfile(both, 'marl_batch.mex'));
  copyfile(fullfile(moduleDir, 'marl_fit.mex'), fullfile(both, 'marl_fit.mex'));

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
  % marl_batch and marl_fit: their help, and calls that run the modules.
  text = evalc('help marl_batch');
  if isempty(strfind(text, 'X = MARL_BATCH(A, B, C)')) || isempty(strfind(text, 'marl:sizeMismatch'))
    error('marl_test:help', 'help marl_batch does not show marl_batch.m''s text:\n%s', text);
  end
  if ~report_mismatch('marl_batch.m beside its module', marl_batch(p.A, p.b, p.c), hex_of(p.x))
    error('marl_test:help', 'with marl_batch.m beside it, the module was not what ran');
  end
  text = evalc('help marl_fit');
  if isempty(strfind(text, 'X = MARL_FIT(M, Y)')) || isempty(strfind(text, 'marl:badSize'))
    error('marl_test:help', 'help marl_fit does not show marl_fit.m''s text:\n%s', text);
  end
  lines = strtrim(strsplit(text, "\n"));
  first = find(strncmp(lines, 'randn(', 6), 1);
  last = find(strncmp(lines, 'norm(x - M\y)', 13), 1);
  if isempty(first) || isempty(last) || last < first
    error('marl_test:help', 'help marl_fit shows no fit example');
  end
  gap = eval_fit_example(strjoin(regexprep(lines(first:last), '%.*$', ''), "\n"));
  if ~(gap < 1e-4)
    error('marl_test:help', 'marl_fit''s help example gives norm(x - M\\y) = %g', gap);
  end
  rmpath(both);
  clear marl marl_batch marl_fit;

  addpath(alone, '-begin');
  calls = {'marl', {p.A, p.b, p.c}; 'marl_batch', {p.A, p.b, p.c}; 'marl_fit', {p.A, p.b}};
  for i = 1:rows(calls)
    try
      feval(calls{i, 1}, calls{i, 2}{:});
      error('marl_test:help', '%s.m alone returned normally', calls{i, 1});
    catch err
      if ~strcmp(err.identifier, 'marl:notCompiled')
        error('marl_test:help', '%s.m alone raised "%s": %s', calls{i, 1}, err.identifier, ...
              err.message);
      end
    end
  end
  rmpath(alone);
  printf('help marl, marl_batch, marl_fit from their .m files; calls run the compiled modules\n');
end

function gap = eval_fit_example(example)
% Runs marl_fit's help example in a workspace of its own.
  eval([example ';']);
  gap = norm(x - M \ y);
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
