# The Debian packages each command needs, and functions that install those not installed yet and
# build.

# A proportional font besides the metric copies of the Windows fonts: without one, fontconfig may
# draw the window in a monospace face.
build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev libxcb1-dev fonts-liberation
    fonts-dejavu-core)
# The block-level crash check: its write logger is built over libfuse3 (fuse3 takes the place of
# fuse, and gives fusefat its fusermount), the states are ext4 and XFS images, compressed with xz.
test_packages=(libgtest-dev libgmock-dev googletest xvfb xauth clang-format git xdotool
    fusefat dosfstools python3 libfuse3-dev fuse3 e2fsprogs xfsprogs xz-utils)
# The window's accessibility tree, walked through AT-SPI on a session bus of the test's own.
test_packages+=(at-spi2-core python3-pyatspi dbus-daemon)
# The saved crash states of btrfs are checked by the suite; scripts/crash-check records btrfs too.
test_packages+=(btrfs-progs)
crash_packages=("${test_packages[@]}")
# The cross compiler, and Wine to run the Windows tests under.
windows_build_packages=(cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
windows_packages=("${windows_build_packages[@]}" wine wine64 openbox)
# Making the Debian package: debian/control's Build-Depends and the build-essential set that
# dpkg-buildpackage takes for granted. Making the Windows setup.
deb_packages=(build-essential debhelper cmake ninja-build pkg-config qt6-base-dev libxcb1-dev)
setup_packages=(nsis)
# Making and checking both.
package_packages=("${deb_packages[@]}" "${setup_packages[@]}" file lintian desktop-file-utils
    shared-mime-info)
# bench/run: the window lines' peers and session bus, and the file systems of its images.
bench_packages=(xvfb xauth zenity python3 dbus-daemon dbus-session-bus-common xfsprogs
    e2fsprogs)
# The screenshot scripts: a virtual X server with a window manager, keys typed into the window,
# its picture taken; the Qt theme that takes a GNOME desktop's font.
screenshot_packages=(xvfb xauth openbox xdotool imagemagick x11-utils qt6-gtk-platformtheme)
# The fuzzers build with clang: its fuzzer and sanitizer runtimes come in a package of their own.
fuzz_packages=(clang libclang-rt-14-dev)

ensure_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    # Another install running at the same time holds the lock for a while; wait for it.
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install \
        -y -q --no-install-recommends \
        "${missing[@]}"
}

configure_and_build() {
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build build
}

# The same program for Windows, cross-built into build/windows.
build_for_windows() {
    cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
        -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "$@"
    cmake --build build/windows
}

# The fuzzers, built with clang into build/fuzz; their tests replay the corpus and try a fixed
# number of inputs.
build_fuzzers() {
    cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ "$@"
    cmake --build build/fuzz
}
