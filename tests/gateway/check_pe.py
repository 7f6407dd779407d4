"""Checks a Windows module (marl.mexw64, marl_batch.mexw64 or
marl_fit.mexw64) with a PE reader (pefile):

- a PE32+ x86-64 DLL;
- its export table records the module's own file name and holds one
  export, mexFunction, by name with ordinal 1;
- it imports by name exactly the functions that mex_imports.py lists for the
  module from libmx.dll and libmex.dll, and needs no DLL beyond those, KERNEL32 and the C runtime;
- no load-time or unload-time work of its own: the objects of the module's
  own code (given after the module) define no DllMain and no constructor,
  destructor or TLS sections, and register no exit functions; in the linked
  image, the DllMain that the MinGW runtime calls is the runtime's stub that
  returns TRUE, and the constructor list holds only libgcc's frame
  registration (and, where the C++ runtime's exceptions are linked in,
  libstdc++'s emergency exception pool)."""
import os
import subprocess
import sys

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mex_imports  # noqa: E402

RUNTIME_DLLS = {"kernel32.dll", "msvcrt.dll"}
# libgcc's unwind-frame registration, and (in the modules that use the C++
# runtime's exceptions: marl_batch, marl_fit) libstdc++'s set-up of its
# emergency pool for exception objects (eh_alloc.cc, named after the first
# function of that file).
RUNTIME_CONSTRUCTORS = {"register_frame_ctor", "_GLOBAL__sub_I__ZN9__gnu_cxx9__freeresEv"}
OWN_SECTION_PREFIXES = (".ctors", ".dtors", ".init_array", ".fini_array", ".CRT$X", ".tls")
EXIT_REGISTRATION = {"atexit", "_onexit", "__cxa_atexit", "at_quick_exit", "__dllonexit",
                     "_register_onexit_function"}
DLLMAIN_STUB = bytes([0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3])  # mov eax, 1; ret


def tool(name):
    return os.environ.get("MARL_MINGW_PREFIX", "x86_64-w64-mingw32-") + name


def symbols(path, *flags):
    out = subprocess.run([tool("nm"), *flags, path], check=True, capture_output=True,
                         text=True).stdout
    result = []
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3:
            result.append((fields[2], fields[1], int(fields[0], 16)))
        elif len(fields) == 2:
            result.append((fields[1], fields[0], None))
    return result


def check_module(path, failures):
    name = mex_imports.module_name(path)
    file_name = (name + ".mexw64").encode()
    pe = pefile.PE(path)
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]:
        failures.append("machine %#x is not x86-64" % pe.FILE_HEADER.Machine)
    if pe.OPTIONAL_HEADER.Magic != 0x20B:
        failures.append("not PE32+")
    if not pe.FILE_HEADER.Characteristics & 0x2000:
        failures.append("not a DLL")

    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if exports is None:
        failures.append("no export table")
    else:
        if exports.name != file_name:
            failures.append("export table names %r, not %s" % (exports.name, file_name.decode()))
        found = [(s.name, s.ordinal) for s in exports.symbols]
        if found != [(b"mexFunction", 1)]:
            failures.append("exports %s, not mexFunction alone with ordinal 1" % found)

    imports = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode().lower()
        if any(i.name is None for i in entry.imports):
            failures.append("%s: imported by ordinal" % dll)
        imports[dll] = sorted(i.name.decode() for i in entry.imports if i.name)
    for dll, want in (("libmx.dll", mex_imports.LIBMX_BY_MODULE[name]),
                      ("libmex.dll", mex_imports.LIBMEX)):
        if imports.get(dll) != sorted(want):
            failures.append("imports %s from %s, expected %s" % (imports.get(dll), dll,
                                                                sorted(want)))
    others = set(imports) - {"libmx.dll", "libmex.dll"}
    if not others <= RUNTIME_DLLS:
        failures.append("needs %s" % sorted(others - RUNTIME_DLLS))

    # The runtime's pieces, found through the image's COFF symbols.
    table = {name: (kind, address) for name, kind, address in symbols(path)}
    base = pe.OPTIONAL_HEADER.ImageBase
    if "DllMain" in table:
        rva = table["DllMain"][1] - base
        if pe.get_data(rva, len(DLLMAIN_STUB)) != DLLMAIN_STUB:
            failures.append("DllMain is not the runtime's stub")
    if "__CTOR_LIST__" in table:
        names_at = {}
        for name, kind, address in symbols(path):
            if name.startswith(".text.startup."):
                name = name[len(".text.startup."):]
            if kind in "Tt" and address is not None and not name.startswith("."):
                names_at.setdefault(address, name)
        rva = table["__CTOR_LIST__"][1] - base + 8  # after the -1 marker
        while True:
            entry = pe.get_qword_at_rva(rva)
            if entry == 0:
                break
            name = names_at.get(entry, hex(entry))
            if name not in RUNTIME_CONSTRUCTORS:
                failures.append("global constructor %s" % name)
            rva += 8
    else:
        failures.append("no COFF symbols to check the constructor list with")
    return imports


def check_own_objects(paths, failures):
    for path in paths:
        out = subprocess.run([tool("objdump"), "-h", path], check=True, capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            fields = line.split()
            if len(fields) > 1 and fields[0].isdigit() and fields[1].startswith(
                    OWN_SECTION_PREFIXES):
                failures.append("%s: section %s" % (os.path.basename(path), fields[1]))
        for name, kind, _ in symbols(path):
            if name in ("DllMain", "DllEntryPoint") and kind != "U":
                failures.append("%s defines %s" % (os.path.basename(path), name))
            if name in EXIT_REGISTRATION and kind == "U":
                failures.append("%s registers exit functions (%s)" % (os.path.basename(path),
                                                                       name))


def main(module, *own_objects):
    failures = []
    imports = check_module(module, failures)
    check_own_objects(own_objects, failures)
    for f in failures:
        print("%s: %s" % (module, f))
    if failures:
        return 1
    print("%s: PE32+ x86-64 DLL named %s.mexw64, exporting mexFunction @1; imports:"
          % (module, mex_imports.module_name(module)))
    for dll in sorted(imports):
        print("  %s: %s" % (dll, " ".join(imports[dll])))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
