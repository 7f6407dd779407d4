function ok = run_bad(name, label, nlhs, args, identifier)
% Calls the module `name` with args and nlhs outputs; true when it raised
% the error with the given identifier.
  ok = false;
  outputs = cell(1, nlhs);
  try
    [outputs{:}] = feval(name, args{:});
    printf('%s: accepted (expected %s)\n', label, identifier);
  catch err
    ok = strcmp(err.identifier, identifier);
    if ~ok
      printf('%s: raised "%s" (%s), expected %s\n', label, err.identifier, err.message, identifier);
    end
  end
end
