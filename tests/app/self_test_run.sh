#!/bin/sh
# Runs one self-test mode of the built program and checks its exit code and
# the files it wrote.
#   self_test_run.sh MIRAST CHECK EMULATOR MODE USER [MOMENT]
# MODE: record-demo, startup-screenshot, config-screenshot, screenshot (on a
# virtual X screen when xvfb-run exists), record-hardware and its variants
# (stalled, resumed, terminated by signals, also on untimed and plain timed
# firmware, under a file-size limit),
# verify-sensor-settings, verify-sensor-settings-without-nameplate (against
# the emulator on a pseudo-terminal, offscreen); signal-over-close-question,
# signal-in-teardown, child-signals, close-around-task, close-around-dialog
# (the program with a scripted USER at its window, see scripted_user_main.cpp;
# the close-around modes at the MOMENT given, see tests/app/CMakeLists.txt).
set -eu
mirast=$1 check=$2 emulator=$3 mode=$4 user=${5:-} moment=${6:-}

work=$(mktemp -d)
emulator_pid=
pid=
holder_pid=
cleanup() {
    # A program a failed check left running in the background goes first.
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    # Ended by the signal, the holder's status would end the cleanup here.
    [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null && { wait "$holder_pid" 2>/dev/null || true; }
    [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# Every run starts from an empty settings store and data folder.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export MIRAST_CALIBRATION_DIR="$work/calibrations"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"

on_screen() {
    if command -v xvfb-run >/dev/null 2>&1; then
        # A display number of its own keeps parallel runs on this machine apart.
        # The authority file lives in the run's own folder: left to make a
        # temporary folder of its own, xvfb-run fails a run with exit code 5
        # now and then when it cannot remove that folder on a loaded machine.
        env -u QT_QPA_PLATFORM xvfb-run -a -n $((100 + $$ % 800)) -f "$work/Xauthority" \
            -s "-screen 0 1600x1000x24" "$@"
    else
        QT_QPA_PLATFORM=offscreen "$@"
    fi
}

start_emulator() {
    "$emulator" "$@" >"$work/emulator.out" &
    emulator_pid=$!
    i=0
    while [ ! -s "$work/emulator.out" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    pty=$(head -n 1 "$work/emulator.out")
    [ -c "$pty" ] || { echo "FAILED: the emulator offered no terminal" >&2; exit 1; }
}

# Starts the program recording from the emulator in the background ($pid),
# run through the wrapper command given (if any), and returns past the
# recording's first page deadline, so that the file holds both written and
# held-back blocks.
start_recording() {
    "$@" env QT_QPA_PLATFORM=offscreen "$mirast" --connect-tqx500 --tqx500-port "$pty" \
        --record-hardware "$out/hardware.mra" >"$work/program.out" 2>&1 &
    pid=$!
    i=0
    while [ ! -e "$out/hardware.mra" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
    [ -e "$out/hardware.mra" ] || { cat "$work/program.out" >&2; echo "FAILED: no recording started" >&2; exit 1; }
    sleep 1.5
    kill -0 "$pid" 2>/dev/null || { echo "FAILED: the program ended before the signal" >&2; exit 1; }
}

expect_program_exit() {
    set +e
    wait "$pid"
    got=$?
    pid=
    set -e
    [ "$got" -eq "$1" ] || { cat "$work/program.out" >&2; echo "FAILED: exit code $got, expected $1" >&2; exit 1; }
    echo "ok: exit code $got"
}

event_log() {
    find "$XDG_DATA_HOME" -name 'MIRAST_*.log' | head -n 1
}

expect_logged() {
    log=$(event_log)
    [ -n "$log" ] && grep -q "$1" "$log" || { echo "FAILED: the event log lacks $1" >&2; exit 1; }
    echo "ok: logged $1"
}

layout_saved() {
    grep -q '^geometry=' "$XDG_CONFIG_HOME/MIRAST/MirastMeasurement.conf" 2>/dev/null
}

# Ended by signals while it records: the recording is finished, not cut, the
# layout is saved as when the window is closed, the log tells of the
# recording's end as after a stop by hand, and the exit code still tells which
# signal came first.
expect_finished_by_signal() {
    expect_program_exit "$1"
    "$check" recording "$out/hardware.mra"
    "$check" indexed "$out/hardware.mra"
    layout_saved || { echo "FAILED: the window layout was not saved" >&2; exit 1; }
    expect_logged '"event":"recording_stop_requested"'
    expect_logged '"event":"recording_completed"'
    [ ! -e "$out/hardware.mra.report.json" ] || { echo "FAILED: the self-test ran to its end" >&2; exit 1; }
}

# A new run in the same mode starts from empty settings, data and output.
start_afresh() {
    rm -rf "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$out"
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$out"
}

# Starts the program with the scripted user in the background ($pid), run
# through the wrapper command given, and waits until the user prints $1.
start_scripted_user() {
    want=$1; shift
    : >"$work/user.out"
    "$@" "$user" --no-auto-connect >"$work/user.out" 2>"$work/program.out" &
    pid=$!
    i=0
    while ! grep -qx "$want" "$work/user.out" && kill -0 "$pid" 2>/dev/null && [ $i -lt 1200 ]; do
        sleep 0.05; i=$((i + 1))
    done
    grep -qx "$want" "$work/user.out" ||
        { cat "$work/program.out" >&2; echo "FAILED: the scripted user never got to \"$want\"" >&2; exit 1; }
}

expect_exit() {
    want=$1; shift
    set +e
    "$@"
    got=$?
    set -e
    [ "$got" -eq "$want" ] || { echo "FAILED: exit code $got, expected $want" >&2; exit 1; }
    echo "ok: exit code $got"
}

# A self-test that failed names its cause on standard error ($work/program.err)
# in one line that begins as given.
expect_cause_printed() {
    grep -q "^Self-test failed with exit code $1: $2" "$work/program.err" ||
        { cat "$work/program.err" >&2; echo "FAILED: standard error does not name the cause" >&2; exit 1; }
    echo "ok: printed $(grep "^Self-test failed" "$work/program.err")"
}

# A stalling device's recording: a sound file without errors, which the
# self-test fails with a reason ($report).
expect_sound_recording_failed() {
    expect_exit 7 env QT_QPA_PLATFORM=offscreen "$mirast" --connect-tqx500 --tqx500-port "$pty" \
        --record-hardware "$out/hardware.mra" 2>"$work/program.err"
    report="$out/hardware.mra.report.json"
    "$check" json "$report" passed false
    "$check" json "$report" complete true
    "$check" json "$report" error '""'
    "$check" text "$report" reason
    expect_cause_printed 7 ''
}

out="$work/out"
mkdir -p "$out"
case "$mode" in
record-demo)
    expect_exit 0 on_screen "$mirast" --language en --record-demo "$out/demo.mra"
    "$check" recording "$out/demo.mra"
    expect_exit 2 on_screen "$mirast" --record-demo "$out/missing-folder/demo.mra" 2>"$work/program.err"
    expect_cause_printed 2 "The recording could not be started at $out/missing-folder/demo.mra"
    ;;
startup-screenshot)
    expect_exit 0 on_screen "$mirast" --no-auto-connect --startup-screenshot "$out/startup.png"
    "$check" image "$out/startup.png"
    "$check" json "$out/startup.png.json" version '"1.6.2"'
    "$check" json "$out/startup.png.json" running false
    "$check" json "$out/startup.png.json" hardwareConnected false
    "$check" json "$out/startup.png.json" replayPath '""'
    "$check" json "$out/startup.png.json" replayChannels 0
    ;;
config-screenshot)
    expect_exit 0 on_screen "$mirast" --theme dark --config-screenshot "$out/config.png"
    "$check" image "$out/config.png"
    "$check" object "$out/config.png.metadata.json"
    # A screenshot that cannot be written is a failed self-test.
    expect_exit 12 on_screen "$mirast" --config-screenshot "$out/missing-folder/config.png" 2>"$work/program.err"
    expect_cause_printed 12 "$out/missing-folder/config.png could not be written"
    ;;
screenshot)
    expect_exit 0 on_screen "$mirast" --screenshot "$out/live.png"
    "$check" image "$out/live.png"
    expect_exit 12 on_screen "$mirast" --screenshot "$out/live.unknown-format" 2>"$work/program.err"
    expect_cause_printed 12 "$out/live.unknown-format could not be written"
    ;;
record-hardware)
    start_emulator
    expect_exit 0 env QT_QPA_PLATFORM=offscreen "$mirast" --connect-tqx500 --tqx500-port "$pty" \
        --record-hardware "$out/hardware.mra"
    report="$out/hardware.mra.report.json"
    "$check" json "$report" passed true
    "$check" json "$report" source '"tqx500-cdc"'
    "$check" json "$report" complete true
    "$check" json "$report" rawOnly true
    "$check" json "$report" error '""'
    "$check" count "$report" samples
    "$check" count "$report" uiRefreshes
    "$check" recording "$out/hardware.mra"
    "$check" image "$out/hardware.mra.live.png"
    "$check" image "$out/hardware.mra.replay.png"
    [ -s "$out/hardware.mra.csv" ] || { echo "FAILED: no CSV export" >&2; exit 1; }
    ;;
record-hardware-terminated)
    start_emulator
    start_recording
    kill -TERM "$pid"
    expect_finished_by_signal 143
    ;;
record-hardware-terminated-untimed | record-hardware-terminated-plain)
    # Untimed firmware holds its last frames until the stop proves them, plain
    # timed firmware its last two: the file still ends with the last sample
    # the device sent.
    case "$mode" in *untimed) firmware=0.12.3 ;; *) firmware=0.17.10 ;; esac
    start_emulator --firmware "$firmware"
    start_recording
    kill -TERM "$pid"
    expect_finished_by_signal 143
    kill -TERM "$emulator_pid"
    wait "$emulator_pid" || true
    emulator_pid=
    sent=$(sed -n 's/^sent //p' "$work/emulator.out")
    [ -n "$sent" ] || { echo "FAILED: the emulator did not say what it sent" >&2; exit 1; }
    "$check" ramp-end "$out/hardware.mra" "$sent"
    ;;
record-hardware-term-then-hup)
    # A logout: the service manager sends SIGTERM and SIGHUP right after it.
    start_emulator
    start_recording
    kill -TERM "$pid"
    kill -HUP "$pid"
    expect_finished_by_signal 143
    ;;
record-hardware-hup-twice)
    # A closed terminal now and then sends its SIGHUP twice within a
    # millisecond; one more follows while the first is being handled.
    start_emulator
    start_recording
    kill -HUP "$pid"
    kill -HUP "$pid"
    sleep 0.1
    kill -HUP "$pid" 2>/dev/null || true
    expect_finished_by_signal 129
    ;;
record-hardware-int-insisting)
    # A second Ctrl+C well after the first ends the program at once. The
    # device stops answering first: the close no longer waits for it (the
    # layout is saved), but the teardown still waits for its goodbye, for an
    # answer time, when the second signal ends the program.
    # Started in the background of a script, the program would ignore SIGINT.
    start_emulator
    start_recording env --default-signal=INT
    kill -USR1 "$emulator_pid"
    i=0
    while ! grep -q '^hung$' "$work/emulator.out" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    grep -q '^hung$' "$work/emulator.out" || { echo "FAILED: the emulator did not stop answering" >&2; exit 1; }
    kill -INT "$pid"
    sleep 1.5
    kill -0 "$pid" 2>/dev/null || { echo "FAILED: the program ended before the second signal" >&2; exit 1; }
    kill -INT "$pid"
    expect_program_exit 130
    layout_saved || { echo "FAILED: the close waited for the device" >&2; exit 1; }
    ;;
record-hardware-nohup)
    # Started with SIGHUP ignored (nohup) and in a script's background (SIGINT
    # ignored), the program records on through both signals.
    start_emulator
    start_recording nohup
    kill -HUP "$pid"
    kill -INT "$pid"
    expect_program_exit 0
    "$check" json "$out/hardware.mra.report.json" passed true
    ;;
record-hardware-file-size-limit)
    # Past a file-size limit the recording fails as on a full disk, and the
    # program goes on to its report. The limit, 16 or 32 KiB as the shell
    # counts in 512- or 1024-byte blocks, leaves room for the settings, the
    # log and the report; a noisy device's recording passes it in seconds.
    start_emulator --noisy
    expect_exit 7 sh -c 'ulimit -f 32 && exec "$@" 2>"$0"' "$work/program.err" env QT_QPA_PLATFORM=offscreen \
        "$mirast" --connect-tqx500 --tqx500-port "$pty" --record-hardware "$out/hardware.mra"
    expect_logged '"event":"recording_failed".*（系统错误 27：'
    "$check" json "$out/hardware.mra.report.json" passed false
    "$check" text "$out/hardware.mra.report.json" reason
    grep -q '"reason": "The recording failed: .*（系统错误 27：' "$out/hardware.mra.report.json" ||
        { cat "$out/hardware.mra.report.json" >&2; echo "FAILED: the reason does not name the refused write" >&2; exit 1; }
    expect_cause_printed 7 'The recording failed: .*（系统错误 27：'
    # The screenshots were refused as well: none is left cut short.
    cut=$(find "$out" -name '*.png*')
    [ -z "$cut" ] || { echo "FAILED: part-written screenshots left: $cut" >&2; exit 1; }
    ;;
record-hardware-port-held)
    # Another program holds the device's port: the self-test cannot connect
    # and says why on standard error.
    start_emulator
    # The holder keeps the lock on its own descriptor, so that ending it frees the port.
    sh -c 'exec 9<"$0" && flock -n 9 && exec sleep 120' "$pty" >/dev/null 2>&1 &
    holder_pid=$!
    sleep 0.5
    kill -0 "$holder_pid" 2>/dev/null || { echo "FAILED: nothing holds the port" >&2; exit 1; }
    expect_exit 5 env QT_QPA_PLATFORM=offscreen "$mirast" --connect-tqx500 --tqx500-port "$pty" \
        --record-hardware "$out/hardware.mra" 2>"$work/program.err"
    expect_cause_printed 5 "The device on port \"$pty\" could not be connected: "
    [ ! -e "$out/hardware.mra" ] || { echo "FAILED: a recording was started" >&2; exit 1; }
    ;;
record-hardware-term-while-connecting)
    # A signal while the program waits for a device that does not answer
    # ends the wait at once, and the signal is named as the cause, not the
    # device's missing answer.
    start_emulator
    kill -USR1 "$emulator_pid"
    i=0
    while ! grep -q '^hung$' "$work/emulator.out" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    grep -q '^hung$' "$work/emulator.out" || { echo "FAILED: the emulator did not stop answering" >&2; exit 1; }
    env QT_QPA_PLATFORM=offscreen "$mirast" --connect-tqx500 --tqx500-port "$pty" \
        --record-hardware "$out/hardware.mra" >"$work/program.out" 2>"$work/program.err" &
    pid=$!
    i=0
    until log=$(event_log) && [ -n "$log" ] && grep -q '"event":"device_connection_waiting"' "$log"; do
        [ $i -lt 600 ] && kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
        i=$((i + 1))
    done
    kill -0 "$pid" 2>/dev/null || { cat "$work/program.err" >&2; echo "FAILED: the program ended before the signal" >&2; exit 1; }
    expect_logged '"event":"device_connection_waiting"'
    kill -TERM "$pid"
    expect_program_exit 143
    expect_cause_printed 143 "The device on port \"$pty\" could not be connected: the program was ended by SIGTERM"
    [ ! -e "$out/hardware.mra" ] || { echo "FAILED: a recording was started" >&2; exit 1; }
    ;;
record-hardware-term-then-hup-later)
    # The SIGHUP of a logout that comes while the program winds down, after
    # the close, keeps to the rules of the SIGTERM's ending.
    start_emulator
    start_recording
    kill -TERM "$pid"
    sleep 0.05
    kill -HUP "$pid" 2>/dev/null || true
    expect_finished_by_signal 143
    expect_logged '"event":"session_end"'
    ;;
record-hardware-hup-twice-apart)
    start_emulator
    start_recording
    kill -HUP "$pid"
    sleep 0.05
    kill -HUP "$pid" 2>/dev/null || true
    expect_finished_by_signal 129
    expect_logged '"event":"session_end"'
    ;;
signal-over-close-question)
    # The user closed the window over an unsaved calibration point while
    # recording; a signal while the question is open ends the program as it
    # does without the question. Started in a script's background, the
    # program would ignore SIGINT.
    export MIRAST_SCRIPTED_USER=close-question MIRAST_SCRIPTED_RECORDING="$out/hardware.mra"
    for ending in TERM:143 INT:130 HUP:129; do
        signal=${ending%:*}
        echo "SIG$signal"
        start_afresh
        start_scripted_user question env --default-signal=INT QT_QPA_PLATFORM=offscreen
        kill -"$signal" "$pid"
        expect_finished_by_signal "${ending#*:}"
    done
    ;;
signal-in-teardown)
    # A SIGHUP while the window is being destroyed, after the close of the
    # first signal: the program ends with the first signal's exit code, and
    # a SIGHUP after a SIGHUP is ignored rather than ending it.
    export MIRAST_SCRIPTED_USER=signal-in-teardown MIRAST_SCRIPTED_RECORDING="$out/hardware.mra"
    export MIRAST_SCRIPTED_SIGNAL=1
    for ending in TERM:143 HUP:129; do
        signal=${ending%:*}
        echo "SIG$signal, then SIGHUP"
        start_afresh
        start_scripted_user recording env QT_QPA_PLATFORM=offscreen
        kill -"$signal" "$pid"
        expect_finished_by_signal "${ending#*:}"
        expect_logged '"event":"session_end"'
        grep -qx survived "$work/user.out" || { echo "FAILED: the SIGHUP ended the program" >&2; exit 1; }
    done
    ;;
child-signals)
    # A program started from this one ("打开运行日志文件夹" starts the file
    # manager) ignores the signals that the program's caller ignored (here
    # SIGHUP, as under nohup), and no other: not the SIGXFSZ of the
    # program's own file-size handling. Only a display starts the file
    # manager; the offscreen platform opens nothing.
    command -v xvfb-run >/dev/null 2>&1 || { echo "skipped: no virtual screen"; exit 77; }
    mkdir -p "$work/bin"
    printf '%s\n' '#!/bin/sh' \
        'grep "^SigIgn:" /proc/self/status >"$MIRAST_CHILD_STATUS.part" && mv "$MIRAST_CHILD_STATUS.part" "$MIRAST_CHILD_STATUS"' \
        >"$work/bin/xdg-open"
    chmod +x "$work/bin/xdg-open"
    export MIRAST_SCRIPTED_USER=open-log-folder MIRAST_CHILD_STATUS="$work/child.status" PATH="$work/bin:$PATH"
    # Ignored by the caller, SIGXFSZ stays ignored in the child too.
    for ignored in HUP "HUP XFSZ"; do
        start_afresh
        rm -f "$work/child.status"
        expect_exit 0 on_screen sh -c 'trap "" $1; grep "^SigIgn:" /proc/self/status >"$0"; shift; exec "$@"' \
            "$work/start.status" "$ignored" "$user" --no-auto-connect
        echo "started with $(cat "$work/start.status"), its child with $(cat "$work/child.status")"
        cmp -s "$work/start.status" "$work/child.status" ||
            { echo "FAILED: the child does not ignore what the program's caller ignored" >&2; exit 1; }
    done
    ;;
close-around-task|close-around-dialog)
    # The window manager's close at a moment around a countdown task (1 s of
    # countdown, 1 s of recording) or around the recording dialog: it closes
    # the window, or asks and then closes, and the close ends what ran.
    command -v xvfb-run >/dev/null 2>&1 || { echo "skipped: no virtual screen"; exit 77; }
    [ -n "$moment" ] || { echo "$mode needs the moment of the close" >&2; exit 2; }
    echo "$moment"
    export MIRAST_SCRIPTED_USER=close-at MIRAST_SCRIPTED_RECORDING="$out/hardware.mra"
    export MIRAST_SCRIPTED_MOMENT="$moment"
    expect_exit 0 on_screen "$user" --no-auto-connect >"$work/user.out"
    cat "$work/user.out"
    grep -qx closed "$work/user.out" || { echo "FAILED: no close was sent" >&2; exit 1; }
    expect_logged '"event":"session_end"'
    layout_saved || { echo "FAILED: the window layout was not saved" >&2; exit 1; }
    case "$moment" in
    task-*) expect_logged '"event":"acquisition_task_ended"' ;;
    question) grep -qx question "$work/user.out" || { echo "FAILED: the close did not ask" >&2; exit 1; } ;;
    esac
    ;;
record-hardware-resumed)
    # A device that falls silent for two seconds mid-recording and sends on
    # leaves blocks that span the recording, with two fifths of its samples
    # missing; the self-test fails it for the missing samples.
    start_emulator --silent-after 1500 --silent-for 2000
    expect_sound_recording_failed
    grep -q 'samples of the [0-9]* that its rate gives' "$report" ||
        { echo "FAILED: the reason does not give the sample counts" >&2; exit 1; }
    ;;
record-hardware-stalled)
    # A device that falls silent two seconds into its stream leaves a short
    # recording that replays and exports like a whole one; the self-test
    # fails it for its length.
    start_emulator --silent-after 2000
    expect_sound_recording_failed
    "$check" count "$report" samples
    ;;
verify-sensor-settings)
    start_emulator
    expect_exit 0 env QT_QPA_PLATFORM=offscreen "$mirast" --connect-tqx500 --tqx500-port "$pty" \
        --verify-sensor-settings "$out/sensor.json"
    "$check" json "$out/sensor.json" passed true
    "$check" json "$out/sensor.json" serialPreserved true
    ;;
verify-sensor-settings-without-nameplate)
    start_emulator --no-sensor
    expect_exit 10 env QT_QPA_PLATFORM=offscreen "$mirast" --connect-tqx500 --tqx500-port "$pty" \
        --verify-sensor-settings "$out/sensor.json" 2>"$work/program.err"
    "$check" json "$out/sensor.json" passed false
    "$check" text "$out/sensor.json" reason
    expect_cause_printed 10 'The selected channel has no valid bridge nameplate to write back'
    "$check" json "$out/sensor.json" serialPreserved true
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
