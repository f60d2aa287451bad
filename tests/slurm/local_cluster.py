"""A SLURM cluster of two nodes on this machine, for the tests: munged with a
key and socket of its own, slurmctld and two slurmd (node1, node2), each on a
free loopback port, with state, spool, pid and log files in a scratch
directory. Every daemon runs in the foreground as a child of this process,
is stopped by its process id, and gets SIGTERM from the kernel should this
process die first."""

import ctypes
import os
import shutil
import signal
import socket
import subprocess
import time

NODES = ("node1", "node2")
CPUS_PER_NODE = 2
PR_SET_PDEATHSIG = 1
DAEMONS = ("munged", "slurmctld", "slurmd")
CLIENTS = ("sbatch", "squeue", "scancel", "scontrol", "sinfo")


def missing_programs():
    """The daemons and client commands this machine lacks."""
    found = {name: shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")
             for name in DAEMONS + CLIENTS}
    return [name for name, path in found.items() if not path]


def free_ports(count):
    """Loopback ports free now (each bound once and let go)."""
    sockets = []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            sockets.append(s)
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def _die_with_parent():
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _daemon_path(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")


class LocalCluster:
    """Started by start(), stopped by stop() (also as a context manager)."""

    def __init__(self, directory):
        self.dir = directory
        self.conf = os.path.join(directory, "slurm.conf")
        self.socket = os.path.join(directory, "munge", "munge.socket")
        self.daemons = []  # (name, Popen)

    def env(self, base=None):
        """An environment whose SLURM commands talk to this cluster."""
        env = dict(os.environ if base is None else base)
        env["SLURM_CONF"] = self.conf
        return env

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self, timeout=60):
        munge = os.path.join(self.dir, "munge")
        os.makedirs(munge, mode=0o700)
        key = os.path.join(munge, "munge.key")
        with open(key, "wb") as stream:
            stream.write(os.urandom(1024))
        os.chmod(key, 0o400)
        self._spawn("munged", ["--foreground", "--force", "--socket", self.socket,
                               "--key-file", key, "--pid-file", munge + "/munged.pid",
                               "--log-file", munge + "/munged.log",
                               "--seed-file", munge + "/munged.seed"])
        self._wait(lambda: os.path.exists(self.socket), timeout, "munged's socket")
        ports = free_ports(1 + len(NODES))
        self._write_conf(ports[0], dict(zip(NODES, ports[1:])))
        self._spawn("slurmctld", ["-D", "-f", self.conf])
        for node in NODES:
            self._spawn("slurmd", ["-D", "-f", self.conf, "-N", node])
        self._wait(self._nodes_idle, timeout, "both nodes idle")

    def stop(self, timeout=30):
        """Cancels every job, waits for them to end, then stops the daemons."""
        if any(name == "slurmctld" for name, _ in self.daemons):
            self.run(["scancel", "--full", "--user", str(os.getuid())], check=False)
            try:
                self._wait(lambda: not self.run(["squeue", "-h", "-o", "%i"],
                                                check=False).stdout.strip(),
                           timeout, "the jobs to end")
            except TimeoutError:
                pass
        for _, process in reversed(self.daemons):
            if process.poll() is None:
                os.kill(process.pid, signal.SIGTERM)
        for _, process in reversed(self.daemons):
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                os.kill(process.pid, signal.SIGKILL)
                process.wait()
        self.daemons = []

    def pids(self):
        """The daemons' process ids."""
        return [process.pid for _, process in self.daemons]

    def run(self, command, check=True, **options):
        """A SLURM client command against this cluster."""
        return subprocess.run(command, env=self.env(options.pop("env", None)), check=check,
                              capture_output=True, text=True, timeout=60, **options)

    def log(self, name):
        path = os.path.join(self.dir, "log", name + ".log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as stream:
            return stream.read()

    def _spawn(self, name, args):
        log = open(os.path.join(self.dir, name + ".out"), "ab")  # noqa: SIM115 (closed below)
        process = subprocess.Popen([_daemon_path(name)] + args, stdout=log, stderr=log,
                                   stdin=subprocess.DEVNULL, env=self.env(),
                                   preexec_fn=_die_with_parent)
        log.close()
        self.daemons.append((name, process))

    def _wait(self, condition, timeout, what):
        deadline = time.monotonic() + timeout
        while not condition():
            for name, process in self.daemons:
                if process.poll() is not None:
                    raise RuntimeError("%s ended with status %d while waiting for %s"
                                       % (name, process.returncode, what))
            if time.monotonic() > deadline:
                raise TimeoutError("no %s within %d s" % (what, timeout))
            time.sleep(0.2)

    def _nodes_idle(self):
        answer = self.run(["sinfo", "-h", "-N", "-o", "%N %t"], check=False)
        states = dict(line.split() for line in answer.stdout.splitlines() if line.strip())
        return all(states.get(node) == "idle" for node in NODES)

    def _write_conf(self, controller_port, node_ports):
        for sub in ("state", "spool", "log", "run"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        for node in NODES:
            os.makedirs(os.path.join(self.dir, "spool", node), exist_ok=True)
        d = self.dir
        lines = [
            "ClusterName=oclbenchtest",
            "SlurmctldHost=localhost",
            "SlurmctldPort=%d" % controller_port,
            "SlurmUser=%s" % _user_name(),
            "SlurmdUser=root",
            "AuthType=auth/munge",
            "AuthInfo=socket=%s" % self.socket,
            "StateSaveLocation=%s/state" % d,
            "SlurmdSpoolDir=%s/spool/%%n" % d,
            "SlurmctldPidFile=%s/run/slurmctld.pid" % d,
            "SlurmdPidFile=%s/run/slurmd-%%n.pid" % d,
            "SlurmctldLogFile=%s/log/slurmctld.log" % d,
            "SlurmdLogFile=%s/log/slurmd-%%n.log" % d,
            "ProctrackType=proctrack/linuxproc",
            "TaskPlugin=task/none",
            "JobAcctGatherType=jobacct_gather/none",
            "AccountingStorageType=accounting_storage/none",
            "JobCompType=jobcomp/none",
            "MpiDefault=none",
            "SelectType=select/cons_tres",
            "SelectTypeParameters=CR_CPU",
            "ReturnToService=2",
            # A cancelled task's processes get SIGKILL 2 s after SIGTERM.
            "KillWait=2",
            "SchedulerParameters=sched_interval=1",
        ]
        for node, port in node_ports.items():
            lines.append("NodeName=%s NodeHostname=localhost NodeAddr=127.0.0.1 Port=%d CPUs=%d"
                         % (node, port, CPUS_PER_NODE))
        lines.append("PartitionName=debug Nodes=%s Default=YES MaxTime=INFINITE State=UP"
                     % ",".join(NODES))
        with open(self.conf, "w", encoding="utf-8") as stream:
            stream.write("\n".join(lines) + "\n")


def _user_name():
    import pwd  # pylint: disable=import-outside-toplevel
    return pwd.getpwuid(os.getuid()).pw_name
