function check_cluster(moduleDir, problemsFile)
% marl under the parallel package's cluster functions gives the bits of
% serial calls on every test problem: one server on 127.0.0.1, started and
% stopped here, and netcellfun sending it the problems two at a time for
% its two local worker processes.
%
% run_cluster.sh calls this inside private user, network, host-name and
% process namespaces: the loopback interface is the only network the server
% can be reached on, the server's fixed ports are this run's alone, its pid
% file (named after the host) is this run's alone, and when this process
% ends, for whatever reason, the kernel ends the server and its workers.
  pkg load parallel
  [problems, serial] = load_problem_set(moduleDir, problemsFile);
  conns = [];
  unwind_protect
    start_server();
    conns = connect_when_ready({'127.0.0.1'});
    network_set(conns, 'nlocaljobs', 2);
    % The server's own marl must be the module under test, not whatever its
    % path finds; its local workers are forked from it and inherit the path.
    % rfeval waits for a result only when its output is taken.
    previous = rfeval(@addpath, moduleDir, '-begin', 1, [], conns(2));
    found = rfeval(@which, 'marl', 1, [], conns(2));
    [foundDir, ~, ext] = fileparts(found{1});
    if ~strcmp(ext, '.mex') || ~strcmp(canonicalize_file_name(foundDir), canonicalize_file_name(moduleDir))
      error('marl_test:path', 'the server resolves marl to "%s", not to the module in %s', ...
            found{1}, moduleDir);
    end
    % One {x, pid} cell per problem: netcellfun of parallel 4.0.1 fails to
    % merge chunks when the function has more than one output.
    solve = @(A, b, c) {marl(A, b, c), getpid()};
    results = netcellfun(conns, solve, {problems.A}, {problems.b}, {problems.c}, ...
                         'UniformOutput', false, 'ChunkSize', 1);
    compare_results('netcellfun', problems, serial, results);
  unwind_protect_cleanup
    if ~isempty(conns)
      try
        sclose(conns);
      catch
      end
    end
    stop_server();
  end_unwind_protect
end

function start_server()
% What pserver(options) runs. It is not called itself: in parallel 4.0.1
% it rejects every options structure, and its defaults need TLS, which
% Debian's build of the package leaves out ("TLS not available"). So the
% server runs with --no-auth, safe here because nothing but this run can
% reach its namespace's loopback interface. Its ports stay the defaults
% (12502 for commands, 12501 for data) because pconnect has no option to
% reach others.
  server = fullfile(fileparts(which('pserver')), 'bin', 'octave-pserver');
  if exist(server, 'file') ~= 2
    server = '/usr/libexec/octave-pserver';  % where Debian installs it
  end
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  if exist([octave '-' OCTAVE_VERSION()], 'file') == 2
    octave = [octave '-' OCTAVE_VERSION()];
  end
  command = sprintf('"%s" --octave-binary="%s" --no-auth --cmd-port=12502 --data-port=12501', ...
                    server, octave);
  [status, output] = system(command);
  if status ~= 0
    error('marl_test:server', 'the server did not start (%d): %s', status, output);
  end
end

function conns = connect_when_ready(hosts)
% The server forks into the background and opens its ports a moment later.
% Retried for a few seconds; run_cluster.sh bounds the whole run.
  for attempt = 1:50
    try
      conns = pconnect(hosts, struct('use_tls', false));
      return;
    catch err
      pause(0.1);
    end
  end
  error('marl_test:connect', 'no server on %s: %s', strjoin(hosts, ', '), err.message);
end

function stop_server()
% pserver('kill') signals the pid in /tmp/.octave-<host name>.pid; the host
% name is this run's own, so no other server can be hit.
  try
    pserver('kill');
  catch err
    printf('stopping the server: %s\n', err.message);
  end
end
