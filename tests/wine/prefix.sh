# Sourced by the Wine test runners: make_prefix FOLDER makes a fresh Wine prefix in a new folder
# under FOLDER and exports WINEPREFIX, or says why it could not and fails.
make_prefix() {
    local scratch=$1 try
    # Under a heavy load of other Wine runs, making a prefix now and then fails with "could not
    # load kernel32.dll"; one made again in a new folder then comes up.
    for try in 1 2 3; do
        export WINEPREFIX="$scratch/prefix-$try"
        if wineboot -i >"$scratch/wineboot-output" 2>&1 && wineserver -w; then
            return 0
        fi
        echo "The Wine prefix could not be made (try $try of 3):" >&2
        cat "$scratch/wineboot-output" >&2
        wineserver -k 2>/dev/null || true
    done
    return 1
}
