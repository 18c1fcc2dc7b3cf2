#!/usr/bin/env python3
"""win64_vector_abi.py OBJDUMP MODULE

Fails if the 64-bit Windows module reads the upper half of ymm6-ymm15 (as a
256- or 512-bit register) after a call, before writing the register again.
The Windows x64 calling convention keeps only the low 128 bits of
xmm6-xmm15 across a call, so such a read sees whatever the callee, or the
vzeroupper before the call, left there: the output then differs from the
other builds' without any crash.

Each call is followed along its fall-through path (up to the next call,
return or unconditional jump); a taken branch is not followed, so the check
finds the pattern compilers produce, not every possible one.
"""
import re
import subprocess
import sys

REGISTER = re.compile(r"%([xyz])mm(\d+)")
PRESERVED_LOW = set(range(6, 16))


def operands(text):
    """Splits an AT&T operand list at the commas outside parentheses."""
    parts, depth, current = [], 0, ""
    for ch in text:
        if ch in "(":
            depth += 1
        elif ch in ")":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        parts.append(current.strip())
    return parts


def reads_and_writes(mnemonic, args):
    """Vector registers an instruction reads (with their width letter) and the one it writes in full."""
    ops = operands(args)
    if not ops:
        return [], None
    dest, sources = ops[-1], ops[:-1]
    reads = [m for op in sources for m in REGISTER.findall(op)]
    written = None
    d = REGISTER.fullmatch(dest.split("{")[0].strip())
    if d:
        merging = "{%k" in dest and "{z}" not in dest
        accumulates = mnemonic.startswith(("vfmadd", "vfmsub", "vfnmadd", "vfnmsub", "vpdpbusd", "vpdpwssd",
                                           "vpmadd52", "vpermi2", "vpermt2", "vpternlog"))
        if merging or accumulates:
            reads.append(d.groups())
        # A VEX or EVEX write clears the bits above it, so it counts as a whole write.
        if mnemonic.startswith("v"):
            written = int(d.group(2))
    return reads, written


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    listing = subprocess.run([sys.argv[1], "-d", "--no-show-raw-insn", sys.argv[2]], check=True,
                             capture_output=True, text=True).stdout
    function, stale, after, faults, calls = "?", set(), None, [], 0
    for line in listing.splitlines():
        head = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if head:
            function, stale, after = head.group(1), set(), None
            continue
        insn = re.match(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if not insn:
            continue
        address, mnemonic, args = insn.groups()
        args = args.split("#")[0].split("<")[0].strip()
        if mnemonic.startswith("call"):
            stale, after = set(PRESERVED_LOW), address
            calls += 1
            continue
        if mnemonic.startswith(("ret", "jmp")):
            stale = set()
            continue
        if not stale:
            continue
        reads, written = reads_and_writes(mnemonic, args)
        for width, number in reads:
            if width in "yz" and int(number) in stale:
                faults.append("%s: %s %s at %s reads %smm%s, whose upper half the call at %s did not keep"
                              % (function, mnemonic, args, address, width, number, after))
                stale.discard(int(number))
        if written is not None:
            stale.discard(written)
    if calls == 0:
        raise SystemExit("no calls found in %s: is it a 64-bit Windows module?" % sys.argv[2])
    if faults:
        raise SystemExit("\n".join(faults))
    print("%d calls followed; no wide read of ymm6-ymm15 after one" % calls)


if __name__ == "__main__":
    main()
