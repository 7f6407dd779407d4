function check_selftest(matlabDir, moduleDir, dataFile, workDir)
% marl_selftest against the real module and against wrong ones.
%   The real module must pass, in both call forms. A marl.m placed ahead of
%   it on the path, which calls the real module (copied as marl_real) and
%   then changes its results, must make the self-test fail -- for one bit of
%   x, the sign of a zero, x as a row, an error -- and must not make it fail
%   for a NaN of another sign and payload, which means the same. With the
%   four outputs, one bit of fval and one pass more must fail too. A missing
%   or truncated data file raises marl:selftestData. Errors out on the first
%   case that behaves otherwise.
addpath(matlabDir);
addpath(moduleDir);  % ahead of matlabDir, so that marl is the module
if exist(workDir, 'dir')
  confirm_recursive_rmdir(false, 'local');
  rmdir(workDir, 's');
end
mkdir(workDir);

assert(marl_selftest(dataFile) == true, 'the real module failed its self-test');
marl_selftest(dataFile);  % no output: raises on a mismatch

realDir = fullfile(workDir, 'real');
mkdir(realDir);
copyfile(fullfile(moduleDir, ['marl.' mexext]), fullfile(realDir, ['marl_real.' mexext]));
addpath(realDir);
try
  p = ones(69, 1);
  [x, fval, exitflag, output] = marl_real(eye(69), p, 70); %#ok<ASGLU>
  fourOutputs = true;
catch
  fourOutputs = false;
end

% name, what the wrong marl does to the real results, whether the self-test
% must still pass, whether the case needs the four outputs.
flipLow = 'typecast(bitxor(typecast(%s, ''uint64''), uint64(1)), ''double'')';
cases = {
  'last bit of x(1)',   ['x(1) = ' sprintf(flipLow, 'x(1)') ';'],                false, false
  'sign of every zero', 'x(x == 0) = -x(x == 0);',                                 false, false
  'x as a row',         'x = x.'';',                                               false, false
  'an error',           'error(''fake:broken'', ''a broken module'');',            false, false
  'another NaN',        ['if any(isnan(x)), fclose(fopen(marker, ''w'')); end; ' ...
                         'x(isnan(x)) = typecast(uint8([35 1 0 0 0 0 248 255]), ''double'');'], ...
                                                                                   true,  false
  'last bit of fval',   ['varargout{2} = ' sprintf(flipLow, 'varargout{2}') ';'],   false, true
  'one pass more',      'varargout{4}.iterations = varargout{4}.iterations + 1;',  false, true
};
for k = 1:rows(cases)
  [name, change, mustPass, needsFour] = cases{k, :};
  if needsFour && ~fourOutputs
    printf('case "%s": skipped, the module returns x only\n', name);
    continue;
  end
  fakeDir = fullfile(workDir, sprintf('fake%d', k));
  mkdir(fakeDir);
  marker = fullfile(fakeDir, 'changed');
  fid = fopen(fullfile(fakeDir, 'marl.m'), 'w');
  fprintf(fid, 'function varargout = marl(A, b, c)\n');
  fprintf(fid, 'marker = ''%s'';\n', marker);
  fprintf(fid, '[varargout{1:max(nargout, 1)}] = marl_real(A, b, c);\n');
  fprintf(fid, 'x = varargout{1};\n%s\nvarargout{1} = x;\nend\n', change);
  fclose(fid);
  addpath(fakeDir);
  clear marl;
  assert(strcmp(which('marl'), fullfile(fakeDir, 'marl.m')), 'the wrong marl is not first');

  ok = marl_selftest(dataFile);
  raised = '';
  try
    marl_selftest(dataFile);
  catch err
    raised = err.identifier;
  end
  rmpath(fakeDir);
  clear marl;
  if mustPass
    assert(ok == true && isempty(raised), 'case "%s": the self-test failed', name);
    assert(exist(marker, 'file') == 2, 'case "%s": no problem had a NaN to change', name);
  else
    assert(ok == false, 'case "%s": the self-test passed', name);
    assert(strcmp(raised, 'marl:selftestFailed'), ...
           'case "%s": no marl:selftestFailed without an output (got "%s")', name, raised);
  end
  printf('case "%s": %s, as it must\n', name, ifelse_text(mustPass));
end

% Data that is not there or not whole says so, rather than judging marl.
fid = fopen(dataFile, 'r');
bytes = fread(fid, Inf, 'uint8=>uint8');
fclose(fid);
truncated = fullfile(workDir, 'truncated.bin');
fid = fopen(truncated, 'w');
fwrite(fid, bytes(1:end - 8), 'uint8');
fclose(fid);
for file = {fullfile(workDir, 'missing.bin'), truncated}
  raised = '';
  try
    marl_selftest(file{1});
  catch err
    raised = err.identifier;
  end
  assert(strcmp(raised, 'marl:selftestData'), '%s: got "%s", not marl:selftestData', ...
         file{1}, raised);
end
printf('check_selftest: all cases behaved\n');
end

function s = ifelse_text(mustPass)
if mustPass
  s = 'passed';
else
  s = 'failed';
end
end
