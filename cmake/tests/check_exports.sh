#!/usr/bin/env bash
# Checks that a shared library exports exactly its interface: the dynamic
# symbols it defines (nm -D --defined-only) against the names its interface
# is made of.
#
#   check_exports.sh <library> [--header <file>] [--some-of <file>]
#                    [--natives <class>] [--name <symbol>] [--version <node>]
#                    [--classpath <path>]
#
#   --header   the functions declared API_EXPORT / API_EXTERN_C in the
#              header, and every member of a class declared API_EXPORT there
#   --some-of  functions of the header that the library may export (a
#              stand-in for another library exports those it scripts)
#   --natives  the JNI names of the class's native methods (the JVM given by
#              $JAVA, the classes on --classpath, listed by NativeNames)
#   --name     one further symbol (a load entry the loader looks up by name)
#   --version  every export carries this symbol version
# A JNI library (one with --natives) may also define JNI_OnLoad and
# JNI_OnUnload, which the JVM calls on loading and unloading it.
#
# Every export must be a strong symbol: weak, unique and indirect ones
# bind across libraries (a unique one also keeps the library loaded).
set -euo pipefail

library="$1"
shift
headers=() some=() natives=() names=() version="" classpath=""
while (($#)); do
  case "$1" in
    --header) headers+=("$2") ;;
    --some-of) some+=("$2") ;;
    --natives) natives+=("$2") ;;
    --name) names+=("$2") ;;
    --version) version="$2" ;;
    --classpath) classpath="$2" ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The exports: "<kind> <name> <version>", version node names left out.
nm -D --defined-only "$library" | awk '$2 != "A" {
    n = $3; v = "";
    if ((at = index(n, "@")) > 0) { v = substr(n, at); sub(/^@+/, "", v); n = substr(n, 1, at - 1) }
    print $2, n, v }' | sort -k2 >"$work/exports"
if [ ! -s "$work/exports" ]; then
  echo "$library exports nothing" >&2
  exit 1
fi

# The interface.
: >"$work/expected"
: >"$work/classes"
# The names before the first "(" of the header's exported declarations
# (comments removed); the classes declared API_EXPORT go to standard error.
header_names() {
  perl -0777 -ne 's{/\*.*?\*/}{}gs; s{//[^\n]*}{}g;
      while (/\bAPI_(?:EXPORT|EXTERN_C)\b[^;{}()]*?\b(\w+)\s*\(/g) { print "$1\n" }
      while (/\bclass\s+API_EXPORT\s+(\w+)/g) { print STDERR "$1\n" }' "$1"
}
for h in "${headers[@]}"; do
  header_names "$h" >>"$work/expected" 2>>"$work/classes"
done
: >"$work/allowed"
for h in "${some[@]}"; do
  header_names "$h" >>"$work/allowed" 2>/dev/null
done
if ((${#natives[@]})); then
  "${JAVA:-java}" -cp "$classpath" NativeNames "${natives[@]}" >>"$work/expected"
fi
printf '%s\n' "${names[@]}" >>"$work/expected"
sed -i '/^$/d' "$work/expected"
sort -u -o "$work/expected" "$work/expected"

status=0
if [ ! -s "$work/expected" ] && [ ! -s "$work/classes" ]; then
  echo "no interface given for $library" >&2
  exit 2
fi

# Exports outside the interface (JNI's load entries are allowed beside natives,
# the members of exported classes beside the functions), exports that are not
# strong symbols or not under the library's version, and interface names not
# exported.
awk '{ print $2 }' "$work/exports" | c++filt >"$work/readable"
paste -d '\t' "$work/exports" "$work/readable" >"$work/both"
jni=0
if ((${#natives[@]})); then jni=1; fi
awk -F '\t' -v version="$version" -v jni="$jni" \
    -v expectedFile="$work/expected" -v allowedFile="$work/allowed" -v classesFile="$work/classes" '
  BEGIN {
    while ((getline n < expectedFile) > 0) expected[n] = 1
    while ((getline n < allowedFile) > 0) allowed[n] = 1
    while ((getline n < classesFile) > 0) classes[n] = 1
  }
  {
    split($1, f, " "); kind = f[1]; name = f[2]; node = f[3]; readable = $2
    exported[name] = 1
    inside = (name in expected) || (name in allowed)
    if (jni && (name == "JNI_OnLoad" || name == "JNI_OnUnload")) inside = 1
    for (c in classes) {
      if (index(readable, c "::") == 1 || readable == "typeinfo for " c || readable == "typeinfo name for " c ||
          readable == "vtable for " c) { inside = 1; member[c] = 1 }
    }
    if (!inside) { print "exported outside the interface: " kind " " name " (" readable ")"; bad = 1 }
    else if (kind !~ /^[TDBR]$/) { print "not a strong symbol: " kind " " name " (" readable ")"; bad = 1 }
    else if (version != "" && node != version) {
      print "not under the version " version ": " name (node != "" ? "@" node : ""); bad = 1
    }
  }
  END {
    for (n in expected) if (!(n in exported)) { print "not exported: " n; bad = 1 }
    for (c in classes) if (!(c in member)) { print "no member of the class " c " exported"; bad = 1 }
    exit bad
  }' "$work/both" || status=1

if ((status == 0)); then
  echo "$(basename "$library"): $(wc -l <"$work/exports") exports, exactly its interface"
fi
exit "$status"
