"""What the benchmark scripts print about the agent process, from /proc."""
import os


def process_figures(pid):
    """RSS, peak RSS since start (VmHWM), open descriptors and threads of pid."""
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            fields[name] = value.split()
    descriptors = len(os.listdir(f"/proc/{pid}/fd"))
    return (f"RSS {int(fields['VmRSS'][0]) / 1024:8.1f} MiB  peak {int(fields['VmHWM'][0]) / 1024:8.1f} MiB  "
            f"descriptors {descriptors:6d}  threads {fields['Threads'][0]}")
