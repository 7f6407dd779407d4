"""Prepares a fresh network and host-name namespace, then runs a command.

Run as the first process of namespaces made by
`unshare --user --map-root-user --net --uts ...`: brings up the loopback
interface (a new network namespace has it down, and 127.0.0.1 is all it
has), sets the host name, and replaces itself with the command.

    isolate.py HOSTNAME COMMAND [ARG ...]
"""
import fcntl
import os
import socket
import struct
import sys

# From <linux/sockios.h> and <net/if.h>: get and set an interface's flags.
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1
IFREQ_FLAGS = "16sH22x"  # struct ifreq: the name, then the short ifr_flags


def bring_up(interface):
    name = interface.encode()
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack(IFREQ_FLAGS, name, 0)
        _, flags = struct.unpack(IFREQ_FLAGS, fcntl.ioctl(s, SIOCGIFFLAGS, request))
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack(IFREQ_FLAGS, name, flags | IFF_UP))


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    bring_up("lo")
    socket.sethostname(argv[1])
    os.execvp(argv[2], argv[2:])


if __name__ == "__main__":
    main(sys.argv)
