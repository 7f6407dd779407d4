function build_marl(outdir)
%BUILD_MARL  Compile the marl module for this MATLAB or GNU Octave.
%   BUILD_MARL compiles the entry point (src/gateway/mex_function.cpp) and
%   the solver (the sources that src/solver/CMakeLists.txt lists) with the
%   host's own mex command and puts the module, marl.<mexext> in MATLAB
%   (marl.mexw64 on Windows, marl.mexa64 on Linux, marl.mexmaca64 or
%   marl.mexmaci64 on macOS) or marl.mex in Octave, into the folder that
%   holds this file. BUILD_MARL(OUTDIR) puts it into OUTDIR instead.
%
%   The results are defined to the last bit, so every compiler is told not
%   to fuse a multiply and an add into one rounding: -ffp-contract=off for
%   GCC and Clang, /fp:precise for Microsoft's and Intel's compilers. MATLAB
%   builds use the 32-bit array-dimension interface (-compatibleArrayDims).
%
%   See also MARL, MEX.

here = fileparts(mfilename('fullpath'));
root = fileparts(here);
if nargin < 1 || isempty(outdir)
  outdir = here;
end
if ~exist(outdir, 'dir')
  mkdir(outdir);
end

solverDir = fullfile(root, 'src', 'solver');
% The solver's sources are the ones its CMake library lists, so that this
% script builds what every other build of marl builds. The C interface
% (c_api.cpp) serves C callers of the library; the module leaves it out.
listing = fileread(fullfile(solverDir, 'CMakeLists.txt'));
block = regexp(listing, 'add_library\(\s*marl_solver\s+STATIC([^)]*)\)', 'tokens', 'once');
if isempty(block)
  error('marl:buildFailed', 'No source list for marl_solver in %s.', ...
        fullfile(solverDir, 'CMakeLists.txt'));
end
names = regexp(block{1}, '[\w./-]+\.cpp', 'match');
names = names(~strcmp(names, 'c_api.cpp'));
sources = [{fullfile(root, 'src', 'gateway', 'mex_function.cpp')}, ...
           cellfun(@(f) fullfile(solverDir, f), names, 'UniformOutput', false)];
include = ['-I' solverDir];

if exist('OCTAVE_VERSION', 'builtin')
  % Octave's mex is mkoctfile --mex, which takes its compiler flags from the
  % CXXFLAGS environment variable when that is set: Octave's own flags plus
  % the ones the results need.
  [octaveFlags, status] = mkoctfile('-p', 'CXXFLAGS');
  if status ~= 0
    error('marl:buildFailed', 'mkoctfile -p CXXFLAGS failed.');
  end
  saved = getenv('CXXFLAGS');
  setenv('CXXFLAGS', [strtrim(octaveFlags) ' -std=c++17 -ffp-contract=off']);
  try
    mex('-o', fullfile(outdir, 'marl.mex'), include, sources{:});
  catch err
    setenv('CXXFLAGS', saved);
    rethrow(err);
  end
  setenv('CXXFLAGS', saved);
else
  config = mex.getCompilerConfigurations('C++', 'Selected');
  if isempty(config)
    error('marl:buildFailed', 'No C++ compiler is set up for mex; run mex -setup C++ first.');
  end
  compiler = lower(config(1).ShortName);
  if ~isempty(strfind(compiler, 'msvc')) || ~isempty(strfind(compiler, 'intel'))
    flags = {'COMPFLAGS=$COMPFLAGS /fp:precise /std:c++17'};
  else
    % MinGW-w64 on Windows, GCC on Linux, Clang (Xcode) on macOS.
    flags = {'CXXFLAGS=$CXXFLAGS -ffp-contract=off -std=c++17'};
  end
  mex('-compatibleArrayDims', '-outdir', outdir, '-output', 'marl', include, flags{:}, ...
      sources{:});
end
fprintf('build_marl: built %s\n', outdir);
end
