"""The page's own sequence of messages for one start, taken from the launcher's trace, so that the Windows
tests can play exactly what the page sends (the Linux and the Windows host adapters post the same messages;
only the Windows one numbers them).

A sequence is a list of steps. Each step posts one message as the page wrote it; "after" says what the page
had last received before it posted it: the answer to an earlier step (by its index) or an event (by name).
An argument whose value the page took from an event's payload refers to it as {"from": event, "field": key},
since the value (a file's path, say) differs from one machine to the next.

Sequences are kept in tests/page_sequences/<name>.json; a desktop test compares the start it ran with the
kept one, and with DUNEKIT_RENEW_PAGE_SEQUENCES=1 in the environment writes it anew."""

from __future__ import annotations

import json
import os
import re
from pathlib import Path

KEPT = Path(__file__).resolve().parent.parent / "page_sequences"


def _message_name(message: dict) -> str:
    return message.get("command") if message.get("kind") == "command" else message.get("op")


def _from_events(value, events: list[tuple[str, dict]]):
    """The reference to the newest event field that holds `value`, or the value itself."""
    if isinstance(value, str):
        for event, payload in reversed(events):
            for field, held in payload.items() if isinstance(payload, dict) else ():
                if held == value:
                    return {"from": event, "field": field}
    return value


def derive(trace: list[str]) -> list[dict]:
    """The sequence of the first start in `trace` (the trace lines' texts, without time stamps)."""
    steps: list[dict] = []
    unanswered: list[int] = []
    events: list[tuple[str, dict]] = []
    received = None
    starts = 0
    for line in trace:
        if line == "main":
            starts += 1
            if starts > 1:  # a later start (the new version after an update) shares the trace
                break
        elif line.startswith("page "):
            message = json.loads(line[len("page "):])
            if isinstance(message.get("args"), dict):
                message["args"] = {key: _from_events(value, events) for key, value in message["args"].items()}
            step = {"post": message}
            if received is not None:
                step["after"] = received
            received = None
            unanswered.append(len(steps))
            steps.append(step)
        elif match := re.fullmatch(r"answer(?:-window)? (\w+) .*", line):
            answered = next((i for i in unanswered if _message_name(steps[i]["post"]) == match.group(1)), None)
            if answered is not None:
                unanswered.remove(answered)
                received = {"answer": answered}
        elif match := re.fullmatch(r"emit ([\w-]+) (.*)", line):
            events.append((match.group(1), json.loads(match.group(2))))
            received = {"event": match.group(1)}
    return steps


def check(test, name: str, trace: list[str]) -> None:
    """Fails `test` unless the start in `trace` posted the kept sequence `name` (or renews it)."""
    derived = derive(trace)
    kept = KEPT / f"{name}.json"
    if os.environ.get("DUNEKIT_RENEW_PAGE_SEQUENCES") == "1":
        kept.write_text("[\n" + ",\n".join(json.dumps(step, ensure_ascii=False) for step in derived) + "\n]\n")
        return
    test.assertEqual(derived, json.loads(kept.read_text()),
                     f"the page's sequence changed: look at it and renew {kept} with DUNEKIT_RENEW_PAGE_SEQUENCES=1")
