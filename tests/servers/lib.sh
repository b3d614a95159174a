# Shared by the peers' up/down scripts (sourced, not run).

# Serialises port picking and start-up between peers and between builds on one machine.
peers_lock() {
  exec 9>/tmp/tidewell-test-peers.lock
  flock 9
}

# wait_port PORT: until something accepts on 127.0.0.1:PORT (5 s at most).
wait_port() {
  local i
  for i in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# alive PID: the process exists and is not a zombie waiting for its parent to collect it.
alive() {
  local stat
  stat=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [ -n "$stat" ] && [ "${stat:0:1}" != Z ]
}

# stop_pid PID: TERM, then wait until it is gone (KILL after 5 s).
stop_pid() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 100); do
    alive "$pid" || return 0
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
}

# stop_master PID: TERM a server's master process, which stops its children first; once they are
# gone the master has nothing left to do but linger, so it is not waited for.
stop_master() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 100); do
    alive "$pid" || return 0
    [ -z "$(ps -o pid= --ppid "$pid")" ] && break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  for i in $(seq 100); do
    alive "$pid" || return 0
    sleep 0.05
  done
}
