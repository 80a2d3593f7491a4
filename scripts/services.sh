# Sourced by the test script: starts the services the integration tests need, on this machine only,
# and stops them again on exit. Needs root (as on the CI machine).
QUORIN_SVC=$(mktemp -d); chmod 755 "$QUORIN_SVC"
wait_for() { for _ in $(seq 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done; return 1; }

quorin_services_start() {
  local T=$QUORIN_SVC
  if ! dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1; then
    mkdir -p /run/dbus; rm -f /run/dbus/pid
    dbus-daemon --system --fork --print-pid > "$T/dbus.pid"
  fi

  if ! dbus-send --system --print-reply=literal --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q "int32 2"; then
    printf '[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n' > "$T/avahi.conf"
    avahi-daemon --kill >/dev/null 2>&1 || true
    avahi-daemon --daemonize --no-chroot --file="$T/avahi.conf" && touch "$T/avahi.started"
    wait_for sh -c 'dbus-send --system --print-reply=literal --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState | grep -q "int32 2"' \
      || echo "warning: avahi-daemon did not come up" >&2
  fi

  Xvfb -displayfd 3 -screen 0 2560x1440x24 -nolisten tcp -noreset +extension RANDR 3>"$T/display" >"$T/xvfb.log" 2>&1 &
  echo $! > "$T/xvfb.pid"
  wait_for test -s "$T/display"; export DISPLAY=":$(cat "$T/display")"

  mkdir -m 700 "$T/xdg" "$T/home"
  env -u DISPLAY XDG_RUNTIME_DIR="$T/xdg" HOME="$T/home" pulseaudio --daemonize=yes --system=false \
    --exit-idle-time=-1 --disallow-exit -n --log-target=file:"$T/pulse.log" \
    --load="module-native-protocol-unix auth-anonymous=1" \
    --load="module-null-sink sink_name=vsink rate=48000 channels=2" || echo "warning: pulseaudio did not start" >&2
  export PULSE_SERVER="unix:$T/xdg/pulse/native" XDG_RUNTIME_DIR="$T/xdg"
  wait_for pactl info || true
  pacat -p -d vsink --latency-msec=20 --raw --format=s16le --rate=48000 --channels=2 /dev/zero &
  echo $! > "$T/keeper.pid"

  install -d -o postgres -g postgres -m 700 "$T/pg"
  runuser -u postgres -- /usr/lib/postgresql/15/bin/initdb -D "$T/pg/data" -U postgres -A trust \
    -E UTF8 --locale=C.UTF-8 --no-sync > "$T/initdb.log"
  runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D "$T/pg/data" -l "$T/pg/log" -w -s \
    -o "-k $T/pg -p 54329 -c listen_addresses='' -c fsync=off" start
  export PGHOST="$T/pg" PGPORT=54329 PGUSER=postgres
  createdb rendezvous_test
  printf '[rendezvous]\nhost=%s\nport=54329\nuser=postgres\ndbname=rendezvous_test\n' "$T/pg" > "$T/pg_service.conf"
  export PGSERVICEFILE="$T/pg_service.conf"
}

quorin_services_stop() {
  local T=$QUORIN_SVC
  [ -d "$T/pg/data" ] && runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D "$T/pg/data" -m fast -w -s stop || true
  [ -f "$T/keeper.pid" ] && kill "$(cat "$T/keeper.pid")" 2>/dev/null || true
  [ -f "$T/xdg/pulse/pid" ] && kill "$(cat "$T/xdg/pulse/pid")" 2>/dev/null || true
  if [ -f "$T/xvfb.pid" ]; then kill "$(cat "$T/xvfb.pid")" 2>/dev/null; wait "$(cat "$T/xvfb.pid")" 2>/dev/null || true; fi
  [ -f "$T/avahi.started" ] && avahi-daemon --kill 2>/dev/null || true
  if [ -f "$T/dbus.pid" ]; then kill "$(cat "$T/dbus.pid")" 2>/dev/null; rm -f /run/dbus/pid; fi
  sleep 0.5; rm -rf "$T"
}
