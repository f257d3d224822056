#!/usr/bin/env bash
# contrib/tarvelon-parallel run for real on test hosts: sshd on loopback addresses (127.0.0.2 to
# 127.0.0.5), each in a mount namespace of its own with its own disk (a tmpfs at the work folder,
# 128 KiB on the last host), throwaway host and user keys and every ssh and sshd setting inside
# this test's folder (never ~/.ssh or /etc/ssh). Every row compares the recipe's outcome with one
# local run: its bytes, status and message; a failed run leaves no CSV under the good name.
# Usage: parallel_ssh.sh PROGRAM RECIPE WORKDIR   (exit 77: not root, or a tool is missing)
set -euo pipefail
here=$(dirname "$(realpath "$0")")
program=$(realpath "$1")
recipe=$(realpath "$2")
work=$3
# The tool's statuses and messages, from its one table (converter/statuses.h, tests/statuses.py).
{ IFS=$'\t' read -r _ success_message; IFS=$'\t' read -r unexpected _; IFS=$'\t' read -r overflow overflow_message
  IFS=$'\t' read -r write_failure write_failure_message; } < <(python3 "$here/../statuses.py" statusSuccess \
  statusUnexpected statusOverflow statusWriteFailure)
skip() { echo "skipped: $*"; exit 77; }
((EUID == 0)) || skip "needs root (sshd for test hosts on loopback addresses, a tmpfs for each host)"
for tool in parallel:parallel ssh:openssh-client ssh-keygen:openssh-client /usr/sbin/sshd:openssh-server \
            rsync:rsync perl:perl unshare:util-linux timeout:coreutils; do
  command -v "${tool%%:*}" >/dev/null || skip "${tool%%:*} (Debian package ${tool#*:}) is not installed"
done
# In a mount namespace of the test's own, so that the hosts' disks go with it whatever happens.
if [[ -z ${TARVELON_TEST_NAMESPACE:-} ]]; then
  TARVELON_TEST_NAMESPACE=1 exec timeout -k 10 240 unshare --mount --propagation private bash "$0" "$@"
fi
rm -rf "$work" && mkdir -p "$work" && cd "$work"
work=$PWD
mkdir ssh remote parallel-home
pids=()
Stop() {
  local pid
  # The hosts' sessions, then the hosts.
  for pid in "${pids[@]}"; do pkill -TERM -P "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap Stop EXIT
trap 'exit 143' TERM INT

# Keys, the hosts' sshd and the client's ssh -F config. The hosts share one host key, known as
# "testhost"; root logs in with the user key alone.
ssh-keygen -q -t ed25519 -N '' -C testhost -f ssh/host_key
ssh-keygen -q -t ed25519 -N '' -C testuser -f ssh/user_key
cp ssh/user_key.pub ssh/authorized_keys
echo "testhost $(cut -d' ' -f1,2 ssh/host_key.pub)" > ssh/known_hosts
StartHosts() { # StartHosts PORT: h1 to h4 on 127.0.0.2 to 127.0.0.5
  local port=$1 host address size
  : > ssh/config
  for host in 1 2 3 4; do
    address=127.0.0.$((host + 1))
    cat > "ssh/sshd_config.h$host" <<EOF
ListenAddress $address:$port
HostKey $work/ssh/host_key
PidFile $work/ssh/sshd.h$host.pid
AuthorizedKeysFile $work/ssh/authorized_keys
StrictModes no
UsePAM no
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
MaxStartups 100
MaxSessions 100
LogLevel ERROR
EOF
    cat >> ssh/config <<EOF
Host h$host
  HostName $address
  Port $port
  User root
  HostKeyAlias testhost
  IdentityFile $work/ssh/user_key
  IdentitiesOnly yes
  IdentityAgent none
  UserKnownHostsFile $work/ssh/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 10
  LogLevel ERROR
EOF
    size=64m
    ((host == 4)) && size=128k
    # The host's own disk at the work folder; /run/sshd, which sshd wants, on a /run of its own.
    unshare --mount --propagation private bash -c \
      'mount -t tmpfs -o size=$1 tmpfs "$2" && mount -t tmpfs tmpfs /run && mkdir /run/sshd &&
       exec /usr/sbin/sshd -D -e -f "$3"' sshd "$size" "$work/remote" "$work/ssh/sshd_config.h$host" \
      2>> "ssh/sshd.h$host.log" &
    pids+=($!)
  done
  for host in 1 2 3 4; do
    for _ in $(seq 50); do
      ssh -F ssh/config "h$host" true 2>/dev/null && continue 2
      kill -0 "${pids[-1]}" 2>/dev/null || return 1
      sleep 0.1
    done
    return 1
  done
}
for attempt in 1 2 3; do
  StartHosts $((20000 + RANDOM % 20000)) && break
  Stop
  pids=()
  ((attempt < 3)) || { cat ssh/*.log; echo "the test hosts did not start"; exit 1; }
done
export PARALLEL_HOME=$work/parallel-home TARVELON=$program
ssh_options=(--ssh "ssh -F $work/ssh/config")

# The data (chunk_data.py): a heading, then lines of every kind, a last field wide enough for a
# record past the limit.
printf '8\n12\n10\n6 ; amount\n11000 ; notes\n' > layout.txt
Data() { python3 "$here/chunk_data.py" "$@"; }

failures=0
Fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Check ROW STATUS RESULT REFERENCE: the recipe's outcome against one run's (STATUS): on success
# RESULT holds REFERENCE's bytes; on failure RESULT is gone and RESULT.partial holds them.
Check() {
  local row=$1 status=$2 result=$3 reference=$4 got=$5
  local partial=$result
  ((got == status)) || { Fail "$row: status $got, one run gives $status"; return; }
  if ((status)); then
    [[ ! -e $result ]] || { Fail "$row: $result left under its good name"; return; }
    partial=$result.partial
  fi
  cmp -s "$partial" "$reference" || { Fail "$row: $partial differs from one run's CSV"; return; }
  echo "ok: $row (status $status, $(wc -l < "$reference") records as one run)"
}

# Run ROW OPTIONS...: the recipe on the hosts in the background, its streams in ROW.out and
# ROW.err and its status in ROW.status; each row in a work folder of its own on the hosts, so that
# the rows run at once. Finish waits for them.
runs=()
Run() {
  local row=$1
  shift
  (status=0; "$recipe" --workdir "$work/remote/$row" -j 2 "$@" > $row.out 2> $row.err || status=$?
   echo $status > $row.status) &
  runs+=($!)
}
Finish() { wait "${runs[@]}"; runs=(); }
Status() { cat $1.status; }

# One big file in chunks: clean, a record past the limit in one chunk, a Ctrl-Z in one chunk (and
# a record past the limit after it), each with blocks that put the mark in the first, a middle or
# the last chunk.
Data clean.txt 30000
Data overlong.txt 30000 overlong@17000
Data ctrlz.txt 30000 ctrlz@12000 overlong@20000
for data in clean overlong ctrlz; do
  for block in 100k 400k 2M; do
    Run $data.$block -S h1,h2,h3 "${ssh_options[@]}" --block $block -- chunks layout.txt 1 $data.$block.csv $data.txt
  done
done
# A job that ends by a signal, not with a status of the tool: status 7 and no CSV under the name.
printf '#!/bin/sh\nkill -9 $$\n' > killed.sh && chmod +x killed.sh
TARVELON=$work/killed.sh Run killed -S h1,h2 "${ssh_options[@]}" --block 400k -- chunks layout.txt 1 killed.csv clean.txt
# A folder of files, each sent to a host and its CSV brought back: clean files, one with a record
# past the limit, one with a Ctrl-Z; the run exits with the status of the failed file.
mkdir in out
Data in/a.txt 3000
Data in/b.txt 5000 overlong@4000
Data in/c.txt 4000 ctrlz@100
Data in/d.txt 2000
Run files -S h1,h2,h3 "${ssh_options[@]}" -- files layout.txt 1 out in/*.txt
# A full disk (the 128 KiB of host h4) under the CSV of the files and chunks sent there: status
# 11, what was written kept as .partial and nothing under a good name. 40 fields of one byte make
# a CSV four times the size of its source, and each file's (or chunk's) alone passes the disk's
# size, so that its run fails while converting (11), never at the close (7).
printf '1\n%.0s' {1..40} > narrow.txt
mkdir full out-full
for file in e f g h; do
  python3 -c "import sys; sys.stdout.write('HEAD\r\n' + ''.join('%040d\r\n' % i for i in range(1200)))" > full/$file.txt
done
cat full/e.txt full/f.txt > full.txt
Run full-files -S 1/h1,1/h4 "${ssh_options[@]}" -- files narrow.txt 1 out-full full/*.txt
# One after the other: a disk the first row has filled would refuse the second row's layout
# (status 3, rightly) before any of its CSV is written.
wait "${runs[-1]}"
unset 'runs[-1]'
Run full-chunks -S 1/h1,1/h4 "${ssh_options[@]}" --block 60k -- chunks narrow.txt 1 full.csv full.txt

# One local run of each, to compare with.
for data in clean overlong ctrlz; do
  echo 0 > $data.one.status
  "$program" $data.txt layout.txt $data.one.csv 1 > /dev/null 2>&1 || echo $? > $data.one.status
done
for file in a b c d; do "$program" in/$file.txt layout.txt $file.one.csv 1 > /dev/null 2>&1 || true; done
for file in e f g h; do "$program" full/$file.txt narrow.txt $file.one.csv 1 > /dev/null; done
"$program" full.txt narrow.txt full.one.csv 1 > /dev/null
Finish

for data in clean overlong ctrlz; do
  for block in 100k 400k 2M; do
    Check "chunks $data, --block $block" "$(cat $data.one.status)" $data.$block.csv $data.one.csv "$(Status $data.$block)"
  done
done
grep -q "chunk [0-9]*: status $overflow ($overflow_message) on h[123]" overlong.100k.err ||
  Fail "the chunk past the limit is not named: $(cat overlong.100k.err)"
[[ $(cat ctrlz.100k.out) == "$success_message" ]] || Fail "the Ctrl-Z run says: $(cat ctrlz.100k.out)"
if (($(Status killed) != unexpected)) || [[ -e killed.csv ]] ||
   ! grep -q 'chunk 1: the job ended with 137, not a status of tarvelon' killed.err; then
  Fail "a killed job: status $(Status killed): $(cat killed.err)"
else
  echo "ok: a killed job (status $unexpected, named)"
fi
for file in a c d; do Check "files: $file.txt" 0 out/$file.txt.csv $file.one.csv 0; done
Check "files: b.txt, a record past the limit" $overflow out/b.txt.csv b.one.csv "$(Status files)"
grep -q "in/b.txt: status $overflow ($overflow_message) on h[123]" files.err || Fail "b.txt is not named: $(cat files.err)"

(($(Status full-files) == write_failure)) ||
  Fail "files on a full disk: status $(Status full-files), not $write_failure: $(cat full-files.err)"
failed=0
for file in e f g h; do
  if [[ -e out-full/$file.txt.csv.partial ]]; then
    failed=$((failed + 1))
    [[ ! -e out-full/$file.txt.csv ]] || Fail "$file.txt: truncated CSV under its good name"
    cmp -s -n "$(stat -c %s out-full/$file.txt.csv.partial)" out-full/$file.txt.csv.partial $file.one.csv ||
      Fail "$file.txt.csv.partial is not the start of one run's CSV"
  else
    cmp -s out-full/$file.txt.csv $file.one.csv || Fail "$file.txt: differs from one run's CSV"
  fi
done
((failed)) && grep -q "status $write_failure ($write_failure_message) on h4" full-files.err ||
  Fail "no file named as failed on h4: $(cat full-files.err)"
echo "ok: files on a full disk (status $write_failure, $failed of 4 files failed, kept as .partial)"
if (($(Status full-chunks) != write_failure)) || [[ -e full.csv ]]; then
  Fail "chunks on a full disk: status $(Status full-chunks): $(cat full-chunks.err)"
elif ! cmp -s -n "$(stat -c %s full.csv.partial)" full.csv.partial full.one.csv; then
  Fail "chunks on a full disk: full.csv.partial is not the start of one run's CSV"
else
  echo "ok: chunks on a full disk (status $write_failure, $(wc -l < full.csv.partial) records kept as .partial)"
fi

# Nothing is left on the hosts' disks.
for host in 1 2 3 4; do
  left=$(ssh -F ssh/config h$host "find '$work/remote' -type f | head -3")
  [[ -z $left ]] || Fail "h$host kept: $left"
done
((failures == 0)) || { echo "$failures rows failed"; exit 1; }
echo "ok: every row gives what one run gives"
