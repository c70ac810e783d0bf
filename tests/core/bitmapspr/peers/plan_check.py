#!/usr/bin/python3
"""Checks multiplex plans of sprite lists, written apart from the planner.

Reads a JSON list of cases, each {"sprites": [[x, y, mc, own], ...],
"plan": {"ok", "message", "hardware", "most", "handlers": [[line, next,
[[kind, value, address], ...]], ...]}}, and checks each against the C64:

- a hardware sprite never shows two sprites less than 23 lines apart (21
  lines of sprite and 2 to move it), and no picture line has more than 8
  sprites; a plan refused with "more than 8 sprites on a line" does have 9
  sprites whose tops lie within 22 lines of each other;
- the handlers form one ring from the frame start at line 251, their lines
  rising;
- run on the 6569's published timing (63 cycles a line, a badline takes 40
  cycles and 3 of bus hand-over, each sprite fetch 2, a run of fetches 3 of
  hand-over, one idle fetch slot between two fetches keeps the bus), with
  the 6502's own cycle counts for the handler code, every sprite's
  registers hold its values from its Y compare (cycle 55 of the line above
  its first) to its last line, no write of its hardware sprite's registers
  lands in that span, and each handler is done before the next one's line.

Prints every finding and exits 1 if there is any.
"""
import json
import sys

LINE = 63
LINES = 312
COMPARE = 55          # the cycle of the Y compare on the line before display
IRQ_ENTRY = 3 + 7 + 3  # the idle loop's instruction, the interrupt, saving A
STORE = 2 + 4          # lda #, sta abs
WAIT_POLL = 2 + 4 + 3  # lda #, cmp abs, bne taken
LEAVE = 6 + 12 + 6 + 3 + 6  # next line, vector, acknowledge, restore A, rti


def badline(line):
    return 0x30 <= line <= 0xF7 and (line & 7) == 3


def fetch_cost(active):
    """Cycles the sprite fetches of one fetch group (sprite numbers in slot
    order, True where fetched) take from the CPU."""
    cost, i, n = 0, 0, len(active)
    while i < n:
        if not active[i]:
            i += 1
            continue
        cost += 3  # the bus hand-over before a run
        while i < n:
            if active[i]:
                cost += 2
                i += 1
            elif i + 1 < n and active[i + 1]:
                cost += 2  # too short a gap to give the bus back
                i += 1
            else:
                break
    return cost


def cpu_cycles(shown):
    """CPU cycles of each raster line: shown[line] is the set of hardware
    sprites displayed on that raster line. Sprites 0-2 are fetched at the end
    of the line before, 3-7 at the start of their line."""
    out = []
    for line in range(LINES):
        nxt = shown[line + 1] if line + 1 < LINES else set()
        stolen = 43 if badline(line) else 0
        stolen += fetch_cost([n in nxt for n in range(3)])
        stolen += fetch_cost([n in shown[line] for n in range(3, 8)])
        out.append(LINE - stolen)
    return out


def run_cycles(cpu, line, used, need):
    """From (line, used CPU cycles on it), spends need CPU cycles; returns
    the new (line, used)."""
    while True:
        have = cpu[line] if line < LINES else LINE
        if used + need <= have:
            return line, used + need
        need -= max(have - used, 0)
        line, used = line + 1, 0


def check(case, number):
    sprites = case["sprites"]
    plan = case["plan"]
    problems = []

    def say(text):
        problems.append(f"case {number}: {text}")

    tops = sorted(s[1] for s in sprites)
    crowded = any(tops[i + 8] - tops[i] <= 22 for i in range(len(tops) - 8))
    if not plan["ok"]:
        if plan["message"] == "more than 8 sprites on a line" and not crowded:
            say("refused as more than 8 a line, but no 9 sprites lie within 23 lines")
        return problems
    if crowded:
        say("9 sprites within 23 lines, yet the plan works")

    hw = plan["hardware"]
    if len(hw) != len(sprites):
        say("not one hardware sprite a sprite")
        return problems
    for n in range(8):
        ys = sorted(s[1] for s, h in zip(sprites, hw) if h == n)
        for a, b in zip(ys, ys[1:]):
            if b - a < 23:
                say(f"hardware sprite {n} shows sprites at lines {a} and {b}")
    counts = [0] * 200
    for s in sprites:
        for y in range(s[1], s[1] + 21):
            counts[y] += 1
    if max(counts, default=0) > 8:
        say("a picture line has more than 8 sprites")
    if plan["most"] != max(counts, default=0):
        say(f"most is {plan['most']}, the lines have up to {max(counts, default=0)}")

    handlers = plan["handlers"]
    if not handlers or handlers[0][0] != 251:
        say("the ring does not start at line 251")
        return problems
    order, at = [], 0
    while True:
        order.append(at)
        at = handlers[at][1]
        if at == 0 or len(order) > len(handlers):
            break
    if sorted(order) != list(range(len(handlers))):
        say("the handlers are not one ring")
        return problems
    lines = [handlers[i][0] for i in order[1:]]
    if lines != sorted(set(lines)):
        say(f"the handlers' lines do not rise: {lines}")

    shown = [set() for _ in range(LINES + 1)]
    for s, n in zip(sprites, hw):
        for line in range(s[1] + 51, s[1] + 72):
            shown[line].add(n)
    cpu = cpu_cycles(shown)

    # The register writes with the earliest and the latest cycle they can
    # land on: the CPU cycles used on their line, with the VIC's cycles of
    # that line all after or all before them.
    writes = []  # (earliest, latest, address, value)
    registers = {}
    for step in handlers[0][2]:
        if step[0] == 0:
            registers[step[2]] = step[1]
    for index in order[1:]:
        line, steps = handlers[index][0], handlers[index][2]
        at = run_cycles(cpu, line, 0, IRQ_ENTRY)
        for kind, value, address in steps:
            if kind == 1:
                if at[0] < value:
                    at = run_cycles(cpu, value, 0, WAIT_POLL)
                else:
                    at = run_cycles(cpu, *at, WAIT_POLL)
                continue
            at = run_cycles(cpu, *at, STORE)
            stolen = LINE - (cpu[at[0]] if at[0] < LINES else LINE)
            base = at[0] * LINE
            writes.append((base + at[1], base + min(at[1] + stolen, LINE - 1), address, value))
        done = run_cycles(cpu, *at, LEAVE)
        following = handlers[handlers[index][1]][0]
        if done[0] >= following:
            say(f"the handler at line {line} ends on line {done[0]}, "
                f"after the next one's line {following}")

    def value_at(address, time):
        value = registers.get(address)
        for _, latest, a, v in writes:
            if a == address and latest <= time:
                value = v
        return value

    for i, (s, n) in enumerate(zip(sprites, hw)):
        x, y, mc, own = s
        start = (y + 50) * LINE + COMPARE
        end = (y + 72) * LINE
        want = {0xD001 + 2 * n: y + 50, 0xD000 + 2 * n: (x + 24) & 255,
                0x43F8 + n: 16 + i, 0xD027 + n: own}
        for address, value in want.items():
            got = value_at(address, start)
            if got != value:
                say(f"sprite {i}: register ${address:04X} holds {got} at its compare, not {value}")
        bits = {0xD010: (x + 24) >> 8, 0xD01C: 1 if mc else 0}
        for address, bit in bits.items():
            got = value_at(address, start)
            if got is None or (got >> n) & 1 != bit:
                say(f"sprite {i}: bit {n} of ${address:04X} is wrong at its compare")
        for earliest, latest, a, v in writes:
            if latest <= start or earliest >= end:
                continue
            if a in want and v != want[a]:
                say(f"sprite {i}: ${a:04X} is written while it shows")
            if a in bits and (v >> n) & 1 != bits[a]:
                say(f"sprite {i}: bit {n} of ${a:04X} changes while it shows")
    return problems


def main():
    cases = json.load(open(sys.argv[1], encoding="utf-8"))
    problems = []
    for number, case in enumerate(cases):
        problems.extend(check(case, number))
    for p in problems[:40]:
        print(p)
    worked = sum(1 for c in cases if c["plan"]["ok"])
    print(f"plan_check: {len(cases)} cases, {worked} plans that work, {len(problems)} findings")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
