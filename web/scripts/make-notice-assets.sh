#!/usr/bin/env bash
# Draws the birthday greeting picture and makes the birthday fanfare into static/. Run again after
# changing it; the outputs are committed so that a build needs neither ImageMagick nor ffmpeg.
# Needs: imagemagick, ffmpeg, fonts-dejavu-core (Debian).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$here/static"
convert=/usr/bin/convert
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
mkdir -p "$out/photo" "$out/sounds"

# A cake with three candles on a festive disc, confetti around it.
"$convert" -size 320x320 xc:'#2f3f6a' \
  -fill '#4a2f5f' -draw 'circle 160,160 160,18' \
  -fill '#f5d76e' -draw 'circle 60,60 60,54' -fill '#43b581' -draw 'circle 262,74 262,68' \
  -fill '#f04747' -draw 'circle 70,250 70,244' -fill '#7289da' -draw 'circle 250,258 250,252' \
  -fill '#f7e6d0' -draw 'roundrectangle 80,170 240,250 14,14' \
  -fill '#e07a9b' -draw 'roundrectangle 80,170 240,196 14,14' \
  -fill '#ffffff' -draw 'rectangle 112,128 122,170' -draw 'rectangle 155,120 165,170' -draw 'rectangle 198,128 208,170' \
  -fill '#ffb347' -draw 'ellipse 117,118 6,10 0,360' -draw 'ellipse 160,110 6,10 0,360' -draw 'ellipse 203,118 6,10 0,360' \
  -font "$font" -fill white -pointsize 26 -gravity south -annotate +0+22 'С днём рождения!' \
  -strip -define png:compression-level=9 "PNG32:$out/photo/birthday_greeting.png"

# A short rising fanfare: four notes of a major chord, the last one held.
ffmpeg -loglevel error -y \
  -f lavfi -i "sine=frequency=523.25:duration=0.18" \
  -f lavfi -i "sine=frequency=659.25:duration=0.18" \
  -f lavfi -i "sine=frequency=783.99:duration=0.18" \
  -f lavfi -i "sine=frequency=1046.5:duration=0.6" \
  -filter_complex "[0][1][2][3]concat=n=4:v=0:a=1,volume=0.5,afade=t=out:st=0.9:d=0.24[a]" \
  -map "[a]" -ar 22050 -ac 1 -c:a pcm_s16le "$out/sounds/birthday_fanfare.wav"
