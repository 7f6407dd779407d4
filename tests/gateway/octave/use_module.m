function use_module(moduleDir)
% Puts moduleDir first on the path and checks that marl now resolves to the
% compiled module there.
  addpath(moduleDir, '-begin');
  found = which('marl');
  [dir, ~, ext] = fileparts(found);
  if ~strcmp(ext, '.mex') || ~strcmp(canonicalize_file_name(dir), canonicalize_file_name(moduleDir))
    error('marl_test:path', 'marl resolves to "%s", not to the module in %s', found, moduleDir);
  end
end
