#!/usr/bin/env bash
# Whole-program runs over trees made with Linux tools, as a user's trees are:
# host symbolic links (which Wine follows without marking them), FIFOs and
# names that differ only in letter case. Every case keeps a tree outside the
# ones it gives the program and checks afterwards, name by name and byte for
# byte, that the run left it alone.
# Usage: HostTrees.sh <Tarvonex.exe> <build folder>
set -u
exe=$1
export TX_BUILD=$2
. "$(dirname "${BASH_SOURCE[0]}")/CaseSupport.sh"

# Every entry under a folder with its type, link target and content digest.
snapshot()
{
  (cd "$1" && find . -printf '%y %p %l\n' | sort &&
    find . -type f -print0 | sort -z | xargs -0r sha256sum)
}

# An outside tree: a file, a folder with a file, a folder for links to aim at.
make_outside()
{
  mkdir -p "$1/odir/deep"
  printf 'victim' >"$1/victim.txt"
  printf 'v2' >"$1/odir/v2.txt"
  printf 'v3' >"$1/odir/deep/v3.txt"
  snapshot "$1" >"$dir/outside.before"
}

expect_outside_untouched()
{
  snapshot "$dir/outside" >"$dir/outside.after"
  diff "$dir/outside.before" "$dir/outside.after" >/dev/null ||
    fail "the outside tree changed: $(diff "$dir/outside.before" "$dir/outside.after" | head -3)"
}

# The file count the run log reports is what the destination holds.
expect_written_count()
{
  local count
  count=$(find "$1" -type f | wc -l)
  expect_in "$log" "전체 파일  = $count ("
}

# Links of every kind into the outside tree, in a tree of the case's own.
add_links()
{
  mkdir -p "$1/sub"
  ln -s "$dir/outside/victim.txt" "$1/abslink"
  ln -s "$dir/outside/odir" "$1/absdirlink"
  ln -s ../../outside/odir/v2.txt "$1/sub/rellink"
}

# ---- delete and wipe: the links are reported and kept, their targets stay,
# the tree's own files go
for how in plain /wipe_del; do
  new_case "delete_${how#/}"
  make_outside "$dir/outside"
  mkdir -p "$dir/del"
  printf 'own' >"$dir/del/own.txt"
  add_links "$dir/del"
  printf 'own2' >"$dir/del/sub/own2.txt"
  args=(/cmd=delete)
  [ "$how" = plain ] || args+=("$how")
  run "${args[@]}" "$(win "$dir/del")"
  expect_rc 255
  expect_outside_untouched
  expect_absent "$dir/del/own.txt"
  expect_absent "$dir/del/sub/own2.txt"
  for link in abslink absdirlink sub/rellink; do
    [ -L "$dir/del/$link" ] || fail "the link $link is gone"
  done
  expect_in "$log" "DeleteFile(link not followed) : $(win "$dir/del/abslink")"
  expect_in "$log" "RemoveDirectory(link not followed) : $(win "$dir/del/absdirlink")"
  expect_in "$log" "DeleteFile(link not followed) : $(win "$dir/del/sub/rellink")"
  expect_not_in "$log" " 오류 없음"
done

# ---- sync: a destination extra that is a link, and a destination folder that
# is a link where the source has a folder of that name
new_case sync_links
make_outside "$dir/outside"
mkdir -p "$dir/src/odir" "$dir/dst"
printf 'a' >"$dir/src/a.txt"
printf 'new' >"$dir/src/odir/new.txt"
ln -s "$dir/outside/odir/deep" "$dir/dst/linkdir"
ln -s "$dir/outside/victim.txt" "$dir/dst/flink"
ln -s "$dir/outside/odir" "$dir/dst/odir"
run /cmd=sync "$(win "$dir/src")" "/to=$(win "$dir/dst")"
expect_rc 255
expect_outside_untouched
expect_file "$dir/dst/a.txt" a
expect_in "$log" "RemoveDirectory(link not followed) : $(win "$dir/dst/linkdir")"
expect_in "$log" "DeleteFile(link not followed) : $(win "$dir/dst/flink")"
expect_in "$log" "CreateDirectory(link not followed) : $(win "$dir/dst/odir")"

# ---- move, also verified: the tree's own file moves, the links stay at the
# source and what they lead to is neither copied nor deleted
for how in plain /verify; do
  new_case "move_${how#/}"
  make_outside "$dir/outside"
  mkdir -p "$dir/src"
  printf 'own' >"$dir/src/own.txt"
  add_links "$dir/src"
  args=(/cmd=move)
  [ "$how" = plain ] || args+=("$how")
  run "${args[@]}" "$(win "$dir/src")" "/to=$(win "$dir/dst")"
  expect_rc 255
  expect_outside_untouched
  expect_file "$dir/dst/own.txt" own
  expect_absent "$dir/src/own.txt"
  expect_absent "$dir/dst/abslink"
  expect_absent "$dir/dst/absdirlink"
  for link in abslink absdirlink sub/rellink; do
    [ -L "$dir/src/$link" ] || fail "the link $link is gone"
  done
  expect_in "$log" "OpenFile(link not followed) : $(win "$dir/src/abslink")"
  expect_in "$log" "OpenDir(link not followed) : $(win "$dir/src/absdirlink")"
  expect_written_count "$dir/dst"
done

# ---- copy: a FIFO, a link to the folder's own parent, a dangling link and a
# file link are not copied, and the run ends; a name ending in a dot is no link
new_case copy_special
make_outside "$dir/outside"
mkdir -p "$dir/src/sub"
printf 'x' >"$dir/src/x.txt"
printf 'd' >"$dir/src/dot."
mkfifo "$dir/src/fifo"
ln -s .. "$dir/src/sub/up"
ln -s "$dir/outside/nowhere" "$dir/src/dangling"
ln -s "$dir/outside/victim.txt" "$dir/src/flink"
run /cmd=diff "$(win "$dir/src")" "/to=$(win "$dir/dst")"
expect_rc 255
expect_outside_untouched
expect_file "$dir/dst/x.txt" x
expect_file "$dir/dst/dot." d
for name in fifo sub/up dangling flink; do
  expect_absent "$dir/dst/$name"
done
expect_in "$log" "OpenFile(not a regular file) : $(win "$dir/src/fifo")"
expect_in "$log" "OpenDir(link not followed) : $(win "$dir/src/sub/up")"
expect_in "$log" "OpenFile(link not followed) : $(win "$dir/src/flink")"
expect_written_count "$dir/dst"

# ---- copy that follows links: the followed folder is copied, the loop back to
# an ancestor stops with an error
new_case copy_follow_loop
make_outside "$dir/outside"
mkdir -p "$dir/src/sub"
printf 'x' >"$dir/src/sub/x.txt"
ln -s .. "$dir/src/sub/up"
ln -s "$dir/outside/odir" "$dir/src/ext"
run /cmd=diff /reparse=0 "$(win "$dir/src")" "/to=$(win "$dir/dst")"
expect_rc 255
expect_outside_untouched
expect_file "$dir/dst/ext/deep/v3.txt" v3
expect_absent "$dir/dst/sub/up"
expect_in "$log" "OpenDir(link loop) : $(win "$dir/src/sub/up")"
expect_written_count "$dir/dst"

# ---- a link the user names as the source, or that the given path passes
# through, is the tree given: it is copied like any folder or file
new_case named_links
mkdir -p "$dir/real/sub"
printf '1' >"$dir/real/a.txt"
printf '2' >"$dir/real/sub/b.txt"
ln -s real "$dir/alias"
ln -s real/a.txt "$dir/alias.txt"
run /cmd=diff "$(win "$dir/alias")" "$(win "$dir/alias/sub")\\" "$(win "$dir/alias.txt")" \
  "/to=$(win "$dir/dst")\\"
expect_rc 0
expect_file "$dir/dst/alias/a.txt" 1
expect_file "$dir/dst/alias/sub/b.txt" 2
expect_file "$dir/dst/sub/b.txt" 2
expect_file "$dir/dst/alias.txt" 1
expect_in "$log" " 오류 없음"

# ---- destination names that are links or FIFOs: nothing is written,
# truncated or created through them, with and without a destination listing
while read -r mode; do
  new_case "dst_links_$mode"
  make_outside "$dir/outside"
  mkdir -p "$dir/src/ldir" "$dir/dst"
  printf 'new' >"$dir/src/f.txt"
  printf 'new' >"$dir/src/dang.txt"
  printf 'new' >"$dir/src/ldir/v2.txt"
  ln -s "$dir/outside/victim.txt" "$dir/dst/f.txt"
  ln -s "$dir/outside/nowhere.txt" "$dir/dst/dang.txt"
  ln -s "$dir/outside/odir" "$dir/dst/ldir"
  printf 'new' >"$dir/src/pipe.txt"
  mkfifo "$dir/dst/pipe.txt"
  run "/cmd=$mode" "$(win "$dir/src")" "/to=$(win "$dir/dst")"
  expect_rc 255
  expect_outside_untouched
  expect_in "$log" "CreateFile(link not followed) : $(win "$dir/dst/f.txt")"
  expect_in "$log" "CreateFile(link not followed) : $(win "$dir/dst/dang.txt")"
  expect_in "$log" "CreateDirectory(link not followed) : $(win "$dir/dst/ldir")"
  expect_in "$log" "CreateFile(not a regular file) : $(win "$dir/dst/pipe.txt")"
  [ -p "$dir/dst/pipe.txt" ] || fail "the FIFO was replaced"
  # What could not be written is still at the source after a move.
  for name in f.txt dang.txt pipe.txt ldir/v2.txt; do
    expect_file "$dir/src/$name" new
  done
done <<'EOF'
force_copy
diff
move
EOF

# ---- names equal but for case: the first of each pair is copied, the second
# reported; a second run reports it again and changes nothing; a verified move
# keeps the second at the source
case_pairs()
{
  mkdir -p "$1/D" "$1/d"
  printf 'upper' >"$1/A.txt"
  printf 'lower' >"$1/a.txt"
  printf 'one' >"$1/D/one.txt"
  printf 'two' >"$1/d/two.txt"
}
expect_one_of_each_pair()
{
  local files
  files=$(cd "$1" && find . -type f | sort | tr '\n' ' ')
  [ "$(echo "$files" | wc -w)" = 2 ] || fail "the destination holds $files"
}
new_case case_copy
case_pairs "$dir/src"
cp -r "$dir/src" "$dir/orig"
for pass in first second; do
  run /cmd=diff "$(win "$dir/src")" "/to=$(win "$dir/dst")"
  expect_rc 255
  expect_one_of_each_pair "$dir/dst"
  [ "$pass" = first ] && snapshot "$dir/dst" >"$dir/dst.first"
  grep -qE "(a.txt collides with A.txt|A.txt collides with a.txt) at the destination" "$log" ||
    fail "$pass run: no collision report for the files"
  grep -qE "(d collides with D|D collides with d) at the destination" "$log" ||
    fail "$pass run: no collision report for the folders"
done
snapshot "$dir/dst" | diff - "$dir/dst.first" >/dev/null || fail "the second run changed the copy"
same_tree "$dir/src" "$dir/orig"

# Sync: a destination that holds a second name of a pair keeps it; nothing
# that equals a source name but for case is removed as an extra.
new_case case_sync
case_pairs "$dir/src"
mkdir -p "$dir/dst"
printf 'older lower' >"$dir/dst/a.txt"
printf 'older upper' >"$dir/dst/A.txt"
run /cmd=sync "$(win "$dir/src")" "/to=$(win "$dir/dst")"
expect_rc 255
# The folder's listing order decides which of the pair is the first.
if grep -qF "a.txt collides with A.txt" "$log"; then
  expect_file "$dir/dst/A.txt" upper
  expect_file "$dir/dst/a.txt" "older lower"
else
  expect_file "$dir/dst/a.txt" lower
  expect_file "$dir/dst/A.txt" "older upper"
fi

new_case case_move
case_pairs "$dir/src"
run /cmd=move /verify "$(win "$dir/src")" "/to=$(win "$dir/dst")"
expect_rc 255
expect_one_of_each_pair "$dir/dst"
# Each content exists somewhere: what was not moved is still at the source.
for content in upper lower one two; do
  grep -rqx -- "$content" "$dir/src" "$dir/dst" 2>/dev/null || fail "'$content' is lost"
done
expect_written_count "$dir/dst"

# ---- the same refusals among many small files, which the writer hands to its
# workers: a destination link and a FIFO, and a case pair at the source, are
# refused in the middle of a folder while every other file arrives whole
while read -r mode; do
  new_case "many_small_$mode"
  make_outside "$dir/outside"
  mkdir -p "$dir/src/many" "$dir/dst/many"
  for i in $(seq -w 1 400); do
    head -c $((10#$i * 7)) /dev/urandom >"$dir/src/many/f$i.bin"
  done
  printf 'upper' >"$dir/src/many/Pair.txt"
  printf 'lower' >"$dir/src/many/pair.txt"
  printf 'new' >"$dir/src/many/f200.txt"
  printf 'new' >"$dir/src/many/f300.txt"
  ln -s "$dir/outside/victim.txt" "$dir/dst/many/f200.txt"
  mkfifo "$dir/dst/many/f300.txt"
  cp -r "$dir/src" "$dir/orig"
  run "/cmd=$mode" "$(win "$dir/src")" "/to=$(win "$dir/dst")"
  expect_rc 255
  expect_outside_untouched
  expect_in "$log" "CreateFile(link not followed) : $(win "$dir/dst/many/f200.txt")"
  expect_in "$log" "CreateFile(not a regular file) : $(win "$dir/dst/many/f300.txt")"
  grep -qE "(pair.txt collides with Pair.txt|Pair.txt collides with pair.txt) at the destination" "$log" ||
    fail "no collision report for the pair"
  [ -p "$dir/dst/many/f300.txt" ] || fail "the FIFO was replaced"
  for i in $(seq -w 1 400); do
    cmp -s "$dir/orig/many/f$i.bin" "$dir/dst/many/f$i.bin" || fail "f$i.bin did not arrive whole"
  done
  # One of the pair arrived; the other stayed out of the copy.
  [ "$(ls "$dir/dst/many" | grep -ci '^pair.txt$')" = 1 ] || fail "the destination holds both of the pair"
  if [ "$mode" = move ]; then
    for name in f200.txt f300.txt; do
      expect_file "$dir/src/many/$name" new
    done
  fi
done <<'EOF'
force_copy
move
EOF

# ---- a tree wider than what the walk has listed ahead and three levels deep,
# with a case pair and a folder link in every folder: each is reported where
# it is, sync makes the copy equal the source and leaves the outside alone,
# and after changes at every depth a second sync carries exactly those
new_case wide_deep_sync
make_outside "$dir/outside"
for top in $(seq 1 12); do
  for sub in "" /s1 /s1/s2; do
    d="$dir/src/t$top$sub"
    mkdir -p "$d"
    printf 'f%s' "$top$sub" >"$d/file.txt"
    printf 'upper' >"$d/Pair.txt"
    printf 'lower' >"$d/pair.txt"
    ln -s "$dir/outside/odir" "$d/dirlink"
  done
  mkdir -p "$dir/src/t$top/s1/s2/D" "$dir/src/t$top/s1/s2/d"
  printf 'in' >"$dir/src/t$top/s1/s2/D/in.txt"
  printf 'in' >"$dir/src/t$top/s1/s2/d/in.txt"
done
# Every folder's pair and link, and the folder pair of each deepest level.
expect_reports()
{
  local pairs links
  pairs=$(grep -cE "(pair.txt collides with Pair.txt|Pair.txt collides with pair.txt|d collides with D|D collides with d) at the destination" "$dir/out.txt")
  links=$(grep -c "OpenDir(link not followed) : .*dirlink" "$dir/out.txt")
  [ "$pairs" = 48 ] || fail "$1: $pairs collision reports, expected 48"
  [ "$links" = 36 ] || fail "$1: $links link reports, expected 36"
}
run /cmd=sync "$(win "$dir/src")" "/to=$(win "$dir/dst")"
expect_rc 255
expect_reports "first sync"
expect_outside_untouched
expect_file "$dir/dst/t12/s1/s2/file.txt" f12/s1/s2
[ "$(find "$dir/dst" -iname pair.txt | wc -l)" = 36 ] || fail "the copy holds both of a pair"
[ -z "$(find "$dir/dst" -name dirlink)" ] || fail "a folder link was copied"
printf 'changed, longer' >"$dir/src/t3/s1/file.txt"
printf 'new' >"$dir/src/t5/s1/s2/new.txt"
rm "$dir/src/t7/file.txt" "$dir/src/t9/s1/s2/file.txt"
run /cmd=sync "$(win "$dir/src")" "/to=$(win "$dir/dst")"
expect_rc 255
expect_reports "second sync"
expect_outside_untouched
expect_file "$dir/dst/t3/s1/file.txt" "changed, longer"
expect_file "$dir/dst/t5/s1/s2/new.txt" new
expect_absent "$dir/dst/t7/file.txt"
expect_absent "$dir/dst/t9/s1/s2/file.txt"
expect_file "$dir/dst/t9/s1/file.txt" f9/s1

finish_cases "all host-tree cases passed"
