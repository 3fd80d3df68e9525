# usage: standin on|off|status [--arch x64|x86|both] [--user]
# usage:                       turn Velostra Tacemo Stand-in on or off for the platform's audio
# usage:                       renderers (CLSID_DSoundRender, CLSID_AudioRender and "Default
# usage:                       DirectSound Device") in the project's Wine prefix, in each
# usage:                       architecture's registry view (default both), or say what is on
# usage:                       in each view and what it replaced; --user for the prefix's user
# usage:                       alone (HKCU, which Wine 8.0's COM does not read)
# shellcheck shell=bash
# Sourced by ./tacemo with scripts/common.sh. "on" registers this build's
# module and runs regsvr32 /n /i:standin, "off" regsvr32 /u /n /i:standin
# (with --user, /i:"standin user" and the same keys under HKCU); the
# module saves and restores what it replaces. Plays in the prefix afterwards
# go through the stand-in wherever an application asks for the platform's
# renderers.

TACEMO_STANDIN_STATE='HKLM\Software\Velostra\Tacemo\StandIn'
# The user's, one of each architecture: HKCU\Software is one key for both views.
TACEMO_STANDIN_USER_STATE='HKCU\Software\Velostra\Tacemo\StandIn'
TACEMO_STANDIN_CLASS='{C4D51094-45B3-46EE-870F-5274FCE97D61}'
# "NAME CLSID" of each platform class the stand-in takes over.
TACEMO_STANDIN_PLATFORM=(
  "DSoundRender {79376820-07D0-11CF-A24D-0020AFD79767}"
  "AudioRender {E30629D1-27E5-11CE-875D-00608CB78066}"
)

# tacemo_standin_query KEY VIEW [VALUE]: prints the REG_SZ data of VALUE (the
# default value without one) of KEY in VIEW (32 or 64); fails when it is not
# there.
tacemo_standin_query() {
  local key="$1" view="$2" value="${3:-}" out
  if [ -n "$value" ]; then
    out="$("$TACEMO_WINE64" reg query "$key" /v "$value" "/reg:$view" </dev/null 2>/dev/null 9>&-)" ||
      return 1
  else
    out="$("$TACEMO_WINE64" reg query "$key" /ve "/reg:$view" </dev/null 2>/dev/null 9>&-)" ||
      return 1
  fi
  out="$(printf '%s\n' "$out" | tr -d '\r' | awk '$0 ~ /REG_SZ/ { sub(/.*REG_SZ[ \t]*/, ""); print; exit }')"
  [ -n "$out" ] || return 1
  printf '%s\n' "$out"
}

# tacemo_standin_exists KEY VIEW: whether KEY is there in VIEW.
tacemo_standin_exists() {
  "$TACEMO_WINE64" reg query "$1" "/reg:$2" </dev/null >/dev/null 2>&1 9>&-
}

# tacemo_standin_status ARCH [user]: what is on in ARCH's view (per machine,
# or for the user) and what it replaced.
tacemo_standin_status() {
  local arch="$1" view=64 entry name class now before state root=HKLM
  local stateKey="$TACEMO_STANDIN_STATE" scope=""
  [ "$arch" = x86 ] && view=32
  if [ "${2:-}" = user ]; then
    root=HKCU
    stateKey="$TACEMO_STANDIN_USER_STATE\\$arch"
    scope=" (user)"
  fi
  state=off
  tacemo_standin_exists "$stateKey" "$view" && state=on
  printf '%s%s: %s\n' "$arch" "$scope" "$state"
  for entry in "${TACEMO_STANDIN_PLATFORM[@]}"; do
    name="${entry% *}"
    class="${entry#* }"
    now="$(tacemo_standin_query "$root\\Software\\Classes\\CLSID\\$class\\TreatAs" "$view")" || now=""""
    if [ -z "$now" ]; then
      printf '  %s %s: no TreatAs\n' "$name" "$class"
      continue
    fi
    if [ "${now^^}" = "$TACEMO_STANDIN_CLASS" ]; then
      now="$now (Velostra Tacemo Stand-in)"
    fi
    if [ "$state" = on ]; then
      before="$(tacemo_standin_query "$stateKey\\$class" "$view" TreatAs)" || before="none"
      printf '  %s %s: TreatAs %s; before: %s\n' "$name" "$class" "$now" "$before"
    else
      printf '  %s %s: TreatAs %s (not the stand-in'"'"'s)\n' "$name" "$class" "$now"
    fi
  done
  if [ "$state" = on ]; then
    before="absent"
    tacemo_standin_exists "$stateKey\\Category" "$view" && before="another entry, kept"
    printf '  "Default DirectSound Device": Velostra Tacemo Stand-in; before: %s\n' "$before"
  fi
}

tacemo_standin_command() {
  local action="" archs="x64 x86" scope="" install=standin
  while [ $# -gt 0 ]; do
    case "$1" in
      --user)
        scope=user
        install="standin user"
        shift
        ;;
      --arch)
        archs="$(tacemo_option_arch "$@")"
        shift 2
        ;;
      on|off|status)
        [ -z "$action" ] || tacemo_die "standin: one of on, off or status"
        action="$1"
        shift
        ;;
      *) tacemo_unknown_option "$1" ;;
    esac
  done
  [ -n "$action" ] || tacemo_die "standin: on, off or status (./tacemo --help)"

  tacemo_ensure_setup
  mkdir -p "$TACEMO_BUILD_DIR"
  local prefix="${TACEMO_PLAY_PREFIX:-$TACEMO_BUILD_DIR/wineprefix}"
  local arch
  if [ "$action" != status ]; then
    for arch in $archs; do tacemo_build_targets "$arch" Tacemo; done
  fi
  tacemo_wine_prefix "$prefix"
  tacemo_wine_start "$prefix"
  local wine regsvr32 module status=0
  for arch in $archs; do
    if [ "$action" = status ]; then
      tacemo_standin_status "$arch" $scope
      continue
    fi
    wine="$(tacemo_wine_for "$arch")"
    if [ "$arch" = x86 ]; then regsvr32='C:\windows\syswow64\regsvr32.exe'; else regsvr32=regsvr32; fi
    module="$(tacemo_windows_path "$TACEMO_BUILD_DIR/$arch/Tacemo.ax")"
    # One registration at a time in a prefix, as the player's.
    tacemo_lock "$prefix.lock"
    if [ "$action" = on ]; then
      # The stand-in's class must be there before a TreatAs names it.
      if ! "$wine" "$regsvr32" /s "$module" </dev/null >/dev/null 2>&1 9>&- ||
        ! "$wine" "$regsvr32" /s /n "/i:$install" "$module" </dev/null >/dev/null 2>&1 9>&-; then
        tacemo_say "standin: turning it on failed for $arch${scope:+ ($scope)} in $prefix"
        status=$TACEMO_EXIT_FAILURE
      fi
    elif ! "$wine" "$regsvr32" /s /u /n "/i:$install" "$module" </dev/null >/dev/null 2>&1 9>&-; then
      tacemo_say "standin: turning it off failed for $arch${scope:+ ($scope)} in $prefix"
      status=$TACEMO_EXIT_FAILURE
    fi
    tacemo_unlock
    tacemo_standin_status "$arch" $scope
  done
  tacemo_wine_stop
  return "$status"
}
