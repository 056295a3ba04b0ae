#!/usr/bin/env bash
# Draws the web shell's own pictures and start-up video into static/. Run again after changing it;
# the outputs are committed so that a build needs neither ImageMagick nor ffmpeg.
# Needs: imagemagick, ffmpeg, fonts-dejavu-core (Debian).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$here/static"
convert=/usr/bin/convert   # the real ImageMagick, whatever else is on PATH
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
mkdir -p "$out/photo" "$out/assets/chat-ui" "$out/startup"

# A round badge: background colour, glyph drawn in white. $1 file, $2 colour, $3 glyph, $4 size.
badge() {
  "$convert" -size 64x64 xc:none -fill "$2" -draw "roundrectangle 2,2 61,61 14,14" \
    -font "$font" -fill white -pointsize "${4:-30}" -gravity center -annotate +0+1 "$3" \
    -strip -define png:compression-level=9 "PNG32:$1"
}

# Guild logo: a lighthouse on a dark sea disc.
"$convert" -size 256x256 xc:'#2c2f33' \
  -fill '#1d3b5c' -draw 'circle 128,128 128,6' \
  -fill '#2f6f9f' -draw 'path "M 20,190 L 236,190 A 122,122 0 0,1 20,190 Z"' \
  -fill '#e9e4d4' -draw 'polygon 108,200 148,200 138,80 118,80' \
  -fill '#c0392b' -draw 'rectangle 114,120 142,136' -draw 'rectangle 112,160 144,176' \
  -fill '#f7d774' -draw 'rectangle 116,62 140,80' \
  -fill '#f7d774' -draw 'polygon 140,66 220,44 220,98 140,76' \
  -fill '#3a3f44' -draw 'polygon 110,62 146,62 128,44' \
  -quality 82 -strip "$out/guild-logo.jpg"

badge "$out/photo/vote_ballot.png" '#7289da' '✔'
"$convert" -size 64x64 xc:none -fill '#43b581' -draw "roundrectangle 2,2 61,61 14,14" \
  -fill white -draw "roundrectangle 14,22 50,44 10,10" -fill '#43b581' -draw "circle 24,33 24,28" -draw "circle 42,31 42,29" -draw "circle 38,36 38,34" \
  -strip "PNG32:$out/photo/games.png"
"$convert" -size 64x64 xc:none -fill '#faa61a' -draw "roundrectangle 2,2 61,61 14,14" \
  -fill white -draw "circle 32,24 32,14" -draw "ellipse 32,52 18,12 180,360" \
  -strip "PNG32:$out/photo/contacts.png"
badge "$out/photo/html_k.png" '#e67e22' 'H+' 26
# The placeholder of a message picture that is gone from the service.
"$convert" -size 300x200 xc:'#2f3136' -fill '#40444b' -draw "roundrectangle 1,1 298,198 12,12" \
  -font "$font" -fill '#b9bbbe' -pointsize 64 -gravity center -annotate +0-18 '?' \
  -pointsize 18 -annotate +0+52 'Файл удалён' -strip -define png:compression-level=9 "PNG32:$out/photo/no-file.png"
badge "$out/photo/Лайк.png" '#43b581' '+' 40
badge "$out/photo/Дизлайк.png" '#f04747' '−' 40
badge "$out/emoji-btn-icon.png" '#faa61a' '☺' 40

badge "$out/assets/chat-ui/direct-button.png" '#7289da' '✉' 34
badge "$out/assets/chat-ui/notify-button.png" '#7289da' '!' 36
badge "$out/assets/chat-ui/settings-button.png" '#4f545c' '⚙' 36
"$convert" -size 64x64 xc:none -fill '#4f545c' -draw "roundrectangle 2,2 61,61 14,14" \
  -fill white -draw "roundrectangle 25,12 39,38 7,7" -stroke white -strokewidth 3 -fill none \
  -draw "arc 18,22 46,46 0,180" -draw "line 32,46 32,53" -draw "line 24,53 40,53" \
  -strip "PNG32:$out/assets/chat-ui/sidebar-mic-button.png"
"$convert" -size 64x64 xc:none -fill '#4f545c' -draw "roundrectangle 2,2 61,61 14,14" \
  -fill white -draw "polygon 14,26 24,26 36,14 36,50 24,38 14,38" -stroke white -strokewidth 3 -fill none \
  -draw "arc 30,20 50,44 -60,60" \
  -strip "PNG32:$out/assets/chat-ui/sidebar-output-button.png"

# Start-up video: 3 s, the name fading in over a slow colour sweep; small H.264 in MP4.
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "gradients=s=640x360:d=3:r=25:c0=0x1d3b5c:c1=0x2c2f33:speed=0.02" \
  -vf "drawtext=fontfile=$font:text='Корвейн':fontcolor=white:fontsize=64:x=(w-text_w)/2:y=(h-text_h)/2:alpha='min(1,t/1.2)'" \
  -c:v libx264 -profile:v baseline -pix_fmt yuv420p -crf 30 -movflags +faststart -an \
  "$out/startup/Start.mp4"

# Profile pages: the passport stamp and watermark emblem, contact icons and the MAX easter media.
sv="$out/settings-v2"
mkdir -p "$sv/icons" "$sv/easter"
"$convert" -size 160x160 xc:none -stroke '#a0281e' -strokewidth 6 -fill none -draw 'circle 80,80 80,8' \
  -strokewidth 2 -draw 'circle 80,80 80,22' -stroke none -fill '#a0281e' -font "$font" -pointsize 22 \
  -gravity center -annotate +0-8 'КОРВЕЙН' -pointsize 14 -annotate +0+18 'Corvane' \
  -strip -define png:compression-level=9 "PNG32:$sv/guild-stamp.png"
"$convert" -size 320x320 xc:'#f4efe1' -fill '#2b2418' -draw 'circle 160,160 160,20' \
  -fill '#f4efe1' -draw 'polygon 136,250 184,250 172,100 148,100' -draw 'rectangle 146,76 174,98' \
  -quality 80 -strip "$sv/guild-emblem.jpg"
"$convert" -size 32x32 xc:none -fill '#4a76a8' -draw 'roundrectangle 0,0 31,31 7,7' \
  -font "$font" -fill white -pointsize 14 -gravity center -annotate +0+1 'vk' "$sv/icons/vk.ico"
"$convert" -size 64x64 xc:none -fill '#2aa3de' -draw 'circle 32,32 32,2' \
  -fill white -draw 'polygon 14,31 50,17 43,49 32,40 26,46 26,37' -strip "PNG32:$sv/icons/telegram.png"
"$convert" -size 32x32 xc:none -fill '#1b2838' -draw 'circle 16,16 16,1' \
  -fill white -draw 'circle 21,12 21,8' -draw 'circle 11,21 11,18' "$sv/icons/steam.ico"
"$convert" -size 128x128 xc:'#5b2bd6' -font "$font" -fill white -pointsize 44 -gravity center \
  -annotate +0+2 'MAX' -quality 85 -strip "$sv/icons/max.jpg"
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "color=c=0x5b2bd6:s=640x360:d=3:r=25" \
  -vf "drawtext=fontfile=$font:text='MAX':fontcolor=white:fontsize=120:x=(w-text_w)/2:y=(h-text_h)/2:alpha='min(1,t/0.8)'" \
  -c:v libx264 -profile:v baseline -pix_fmt yuv420p -crf 30 -movflags +faststart -an \
  "$sv/easter/max2.mp4"
printf 'WEBVTT\n' > "$sv/easter/max2.vtt"
# The Black Desert Online presence card's background: a dusk desert with dunes and a moon, 16:9.
"$convert" -size 640x360 gradient:'#2a1a3d-#c9773a' \
  -fill '#f3e3b0' -draw 'circle 500,80 500,52' \
  -fill '#8a4b25' -draw 'path "M 0,260 Q 160,200 320,250 T 640,230 L 640,360 L 0,360 Z"' \
  -fill '#5e3218' -draw 'path "M 0,310 Q 200,260 420,300 T 640,290 L 640,360 L 0,360 Z"' \
  -font "$font" -fill 'rgba(255,255,255,0.85)' -pointsize 54 -gravity northwest -annotate +28+24 'BDO' \
  -quality 80 -strip "$out/photo/bdo-card.jpg"
ls -l "$out/guild-logo.jpg" "$out/startup/Start.mp4" "$sv/easter/max2.mp4"
