#!/usr/bin/env bash
# Prints what compress_image answers over a small generated corpus, one line
# a case: the source, target, quality and size asked, then the SHA-256 of
# the result with both sizes, or the failure's text. Run it with two builds
# of tools/vorlintashmer-invoke and diff the outputs to show that a change
# left every result byte-identical:
#   bench/image_hashes.sh OLD/vorlintashmer-invoke > before.txt
#   bench/image_hashes.sh build/bin/vorlintashmer-invoke > after.txt
#   diff before.txt after.txt
# The corpus comes from ffmpeg's test sources: every format, still and
# animated, 16-bit, with transparency, misnamed, and some that are no
# picture at all.
set -euo pipefail

invoke=$(realpath "${1:?usage: image_hashes.sh PATH/vorlintashmer-invoke}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src="$work/src"
mkdir -p "$src"
export XDG_DATA_HOME="$work/data"

ff() { ffmpeg -v error -y -f lavfi "$@"; }
ff -i testsrc2=s=96x72:d=1 -frames:v 1 -q:v 3 "$src/photo.jpg"
ff -i testsrc2=s=96x72:d=1 -frames:v 1 "$src/photo.png"
ff -i "testsrc2=s=80x60:d=1,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,30),0,if(lt(X,50),128,255))'" \
  -frames:v 1 "$src/alpha.png"
ff -i testsrc2=s=64x48:d=1 -frames:v 1 -pix_fmt rgb48be "$src/deep.png"
ff -i testsrc2=s=64x48:d=1 -frames:v 1 -pix_fmt rgb48le "$src/deep.tif"
ff -i testsrc2=s=96x72:d=1 -frames:v 1 -c:v libwebp -quality 90 "$src/photo.webp"
ff -i testsrc2=s=64x48:r=5:d=0.8 -c:v libwebp_anim -loop 0 "$src/anim.webp"
ff -i testsrc2=s=96x72:d=1 -frames:v 1 "$src/still.gif"
ff -i testsrc2=s=64x48:r=5:d=0.8 "$src/anim.gif"
ff -i testsrc2=s=96x72:d=1 -frames:v 1 "$src/photo.tiff"
cp "$src/photo.png" "$src/png_named.jpg"
cp "$src/photo.jpg" "$src/photo.jfif"
cp "$src/photo.jpg" "$src/SHOUT.JPE"
cp "$src/photo.jpg" "$src/noext"
head -c 3000 /dev/urandom > "$src/noise.png"
printf 'not a picture' > "$src/text.jpg"

cases="$work/cases"
: > "$cases"
for f in "$src"/*; do
  for target in jpeg jpg JPG png webp gif tiff tif bmp; do
    for q in 30 75 100; do
      for size in none 50x40; do
        echo "$(basename "$f") $target $q $size" >> "$cases"
      done
    done
  done
  echo "$(basename "$f") dimension - -" >> "$cases"
done

one() {
  local name=$1 target=$2 q=$3 size=$4 answer
  if [ "$target" = dimension ]; then
    answer=$("$invoke" get_image_dimension "{\"imagePath\":\"$src/$name\"}" 2>/dev/null || true)
    echo "$name dimension: $answer"
    return
  fi
  local dims=""
  [ "$size" = none ] || dims=",\"dimensions\":[${size%x*},${size#*x}]"
  answer=$("$invoke" compress_image \
    "{\"imagePath\":\"$src/$name\",\"convertToExtension\":\"$target\",\"quality\":$q$dims}" 2>/dev/null || true)
  local path
  path=$(printf '%s' "$answer" | sed -n 's/.*"filePath":"\([^"]*\)".*/\1/p')
  if [ -n "$path" ] && [ -f "$path" ]; then
    local sizes
    sizes=$(printf '%s' "$answer" | sed 's/.*"originalSize":\([0-9]*\),"compressedSize":\([0-9]*\).*/\1 \2/')
    echo "$name $target $q $size: $(sha256sum < "$path" | cut -c1-16) ${path##*.} $sizes"
    rm -f "$path"
  else
    echo "$name $target $q $size: $answer"
  fi
}
export -f one
export invoke src
xargs -P 3 -L 1 bash -c 'one "$@"' _ < "$cases" | sort
# Nothing but the results may be left in the cache folder.
leftover=$(find "$XDG_DATA_HOME" -type f | wc -l)
echo "files left in the cache: $leftover"
