#!/usr/bin/env bash
# Draws the application icon: a teal tile with a white disk platter, its hub, and an arrow lifting a
# file out of it. Writes AppIcon1024.png and the multi-size KorvelDataRecovery.ico beside this script.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 1024x1024 xc:none \
  -fill '#00888a' -draw 'roundrectangle 64,64 960,960 180,180' \
  -fill white -draw 'circle 512,560 512,250' \
  -fill '#00888a' -draw 'circle 512,560 512,500' \
  -fill '#00888a' -draw 'rectangle 470,330 554,470' \
  -fill '#00888a' -draw 'polygon 400,360 512,220 624,360' \
  -fill white -draw 'rectangle 486,300 538,470' \
  -fill white -draw 'polygon 430,330 512,228 594,330' \
  PNG32:AppIcon1024.png
convert AppIcon1024.png -define icon:auto-resize=256,128,64,48,32,16 KorvelDataRecovery.ico
