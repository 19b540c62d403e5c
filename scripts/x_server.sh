# Starts a virtual X server for the scripts that need one (sourced, not run).

# Starts Xvfb on a display number it picks itself (-displayfd), so that servers started at the
# same time never race for one; exports DISPLAY and x_server_pid. Fails loudly, with the server's
# own words, when it does not come up within 30 seconds. The arguments go to Xvfb.
start_x_server() {
    local log display="" _
    log=$(mktemp -d)
    Xvfb -displayfd 3 -nolisten tcp "$@" 3>"$log/display" >"$log/output" 2>&1 &
    x_server_pid=$!
    for _ in $(seq 600); do
        # The file appears once the server has been started, which may be after this first look.
        display=$(head -n 1 "$log/display" 2>/dev/null || true)
        [ -n "$display" ] && break
        kill -0 "$x_server_pid" 2>/dev/null || break
        sleep 0.05
    done
    if [ -z "$display" ]; then
        echo "The virtual X server (Xvfb $*) did not come up:" >&2
        cat "$log/output" >&2
        kill "$x_server_pid" 2>/dev/null || true
        rm -rf "$log"
        return 1
    fi
    rm -rf "$log"
    export DISPLAY=":$display"
}
