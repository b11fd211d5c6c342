"""Writes a caller log of many calls quickly, in the format the program writes it
(records/caller_log.h): the tests and the web view's benchmark read it through the program.

make_caller_log(path, count, last_day, recording=None): count calls, oldest first, spread
over the days up to last_day (a datetime.date), about 40 a day; every 7th call leaves a
message (the recording path given, 12 s), every 11th is blocked, the others have no message.
Numbers come from a pool of 400 callers; every 5th caller has a name. Returns the calls as
(date, time, number, name, outcome) tuples, oldest first.
"""
import datetime


def make_caller_log(path, count, last_day, recording=None, per_day=40):
    calls = []
    days = (count + per_day - 1) // per_day
    first = last_day - datetime.timedelta(days=days - 1)
    lines = []
    for i in range(count):
        day = first + datetime.timedelta(days=i // per_day)
        seconds = 8 * 3600 + (i % per_day) * 600
        time = "%02d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)
        caller = i * 7919 % 400
        number = "555%04d" % caller
        name = "CALLER %d" % caller if caller % 5 == 0 else ""
        if i % 11 == 0:
            outcome, recordings, keys = "blocked", "", "blocked"
        elif i % 7 == 0 and recording:
            outcome, recordings, keys = "message", "12|" + recording, ""
        else:
            outcome, recordings, keys = "no-message", "", ""
        lines.append('1,%s,%s,COM1,%s,%s,"%s",%s\r\n' % (day.isoformat(), time, number, name, recordings, keys))
        calls.append((day.isoformat(), time, number, name, outcome))
    with open(path, "w", newline="") as f:
        f.write("".join(lines))
    return calls
