#!/bin/sh
# Runs one self-test mode of the built program and checks its exit code and
# the files it wrote.
#   self_test_run.sh MIRAST CHECK EMULATOR MODE
# MODE: record-demo, startup-screenshot, config-screenshot, screenshot (on a
# virtual X screen when xvfb-run exists), record-hardware and its variants
# (stalled, resumed, terminated by signals, under a file-size limit),
# verify-sensor-settings, verify-sensor-settings-without-nameplate (against
# the emulator on a pseudo-terminal, offscreen).
set -eu
mirast=$1 check=$2 emulator=$3 mode=$4

work=$(mktemp -d)
emulator_pid=
cleanup() {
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

expect_exit() {
    want=$1; shift
    set +e
    "$@"
    got=$?
    set -e
    [ "$got" -eq "$want" ] || { echo "FAILED: exit code $got, expected $want" >&2; exit 1; }
    echo "ok: exit code $got"
}

out="$work/out"
mkdir -p "$out"
case "$mode" in
record-demo)
    expect_exit 0 on_screen "$mirast" --language en --record-demo "$out/demo.mra"
    "$check" recording "$out/demo.mra"
    expect_exit 2 on_screen "$mirast" --record-demo "$out/missing-folder/demo.mra"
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
    expect_exit 12 on_screen "$mirast" --config-screenshot "$out/missing-folder/config.png"
    ;;
screenshot)
    expect_exit 0 on_screen "$mirast" --screenshot "$out/live.png"
    "$check" image "$out/live.png"
    expect_exit 12 on_screen "$mirast" --screenshot "$out/live.unknown-format"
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
    # Terminated while it records: the recording is finished, not cut, the
    # layout is saved as when the window is closed, and the exit code still
    # tells which signal ended the program.
    start_emulator
    set +e
    QT_QPA_PLATFORM=offscreen "$mirast" --connect-tqx500 --tqx500-port "$pty" \
        --record-hardware "$out/hardware.mra" &
    pid=$!
    i=0
    while [ ! -e "$out/hardware.mra" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
    # Past the first page's deadline, so that the file holds both written and held-back blocks.
    sleep 1.5
    kill -TERM "$pid"
    wait "$pid"
    got=$?
    set -e
    [ "$got" -eq 143 ] || { echo "FAILED: exit code $got, expected 143" >&2; exit 1; }
    echo "ok: exit code $got"
    "$check" recording "$out/hardware.mra"
    "$check" indexed "$out/hardware.mra"
    grep -q '^geometry=' "$XDG_CONFIG_HOME/MIRAST/MirastMeasurement.conf" ||
        { echo "FAILED: the window layout was not saved" >&2; exit 1; }
    [ ! -e "$out/hardware.mra.report.json" ] || { echo "FAILED: the self-test ran to its end" >&2; exit 1; }
    ;;
record-hardware-resumed)
    # A device that falls silent for two seconds mid-recording and sends on
    # leaves blocks that span the recording, with two fifths of its samples
    # missing; the self-test fails it for the missing samples.
    start_emulator --silent-after 1500 --silent-for 2000
    expect_exit 7 env QT_QPA_PLATFORM=offscreen "$mirast" --connect-tqx500 --tqx500-port "$pty" \
        --record-hardware "$out/hardware.mra"
    report="$out/hardware.mra.report.json"
    "$check" json "$report" passed false
    "$check" json "$report" complete true
    "$check" json "$report" error '""'
    "$check" text "$report" reason
    grep -q 'samples of the [0-9]* that its rate gives' "$report" ||
        { echo "FAILED: the reason does not give the sample counts" >&2; exit 1; }
    ;;
record-hardware-stalled)
    # A device that falls silent two seconds into its stream leaves a short
    # recording that replays and exports like a whole one; the self-test
    # fails it for its length.
    start_emulator --silent-after 2000
    expect_exit 7 env QT_QPA_PLATFORM=offscreen "$mirast" --connect-tqx500 --tqx500-port "$pty" \
        --record-hardware "$out/hardware.mra"
    report="$out/hardware.mra.report.json"
    "$check" json "$report" passed false
    "$check" json "$report" complete true
    "$check" json "$report" error '""'
    "$check" count "$report" samples
    "$check" text "$report" reason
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
        --verify-sensor-settings "$out/sensor.json"
    "$check" json "$out/sensor.json" passed false
    "$check" json "$out/sensor.json" serialPreserved true
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
