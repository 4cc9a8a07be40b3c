// Draws one frame of the music-video maker onto a 2D context. Everything it needs comes in the
// frame record, so a test can draw on a canvas of its own.
//
// frame: { W, H, config, playing, muted, playTime, rotation, albumImg, bgImg, level(i, n), lyric }
(function (root) {
  'use strict';

  const L = root.creatMp4Logic;
  const TAU = Math.PI * 2;
  const kRainbow = ['#ff6464', '#ffc864', '#64ff64', '#64c8ff', '#c864ff'];
  const kDotStyles = ['dot', 'dot-fade-out', 'dot-fade-in'];

  // A picture that has not finished decoding is left out.
  const ready = (picture) => Boolean(picture && picture.complete && picture.naturalWidth > 0);

  function circle(ctx, x, y, radius) {
    ctx.beginPath();
    ctx.arc(x, y, radius, 0, TAU);
  }

  function shade(hex, amount) {
    const { r, g, b } = L.hexToRgb(hex);
    return L.rgbToHex(r + amount, g + amount, b + amount);
  }

  // Work that is the same from frame to frame is drawn once into a canvas of its own per drawing
  // canvas and copied in while its key holds; a setting, a picture or the size that changes the
  // key draws it again. At 1080 × 1920 without a GPU this is most of a frame's time.
  const layers = new WeakMap();

  function layerCanvas(ctx, name, W, H) {
    let held = layers.get(ctx);
    if (!held) {
      held = {};
      layers.set(ctx, held);
    }
    let layer = held[name];
    if (!layer) {
      const canvas = typeof document === 'object' ? document.createElement('canvas') : new OffscreenCanvas(W, H);
      layer = { canvas, ctx: canvas.getContext('2d'), key: null, pictures: [] };
      held[name] = layer;
    }
    return layer;
  }

  // Draws `paint` into the layer when its key or pictures changed, then copies the layer in:
  // the rows from `band` [top, bottom) when given, outside which the layer holds nothing.
  function cached(ctx, name, f, key, pictures, paint, band) {
    const layer = layerCanvas(ctx, name, f.W, f.H);
    const fresh = layer.key !== key || layer.pictures.length !== pictures.length ||
      layer.pictures.some((picture, i) => picture !== pictures[i]);
    if (fresh) {
      if (layer.canvas.width !== f.W || layer.canvas.height !== f.H) {
        layer.canvas.width = f.W;
        layer.canvas.height = f.H;
      } else {
        layer.ctx.setTransform(1, 0, 0, 1, 0, 0);
        layer.ctx.clearRect(0, 0, f.W, f.H);
      }
      layer.ctx.save();
      paint(layer.ctx);
      layer.ctx.restore();
      layer.key = key;
      layer.pictures = pictures;
    }
    if (!band) {
      ctx.drawImage(layer.canvas, 0, 0);
      return;
    }
    const top = Math.max(0, Math.floor(band[0]));
    const bottom = Math.min(f.H, Math.ceil(band[1]));
    if (bottom > top) ctx.drawImage(layer.canvas, 0, top, f.W, bottom - top, 0, top, f.W, bottom - top);
  }

  function drawBackground(ctx, f) {
    const { W, H, config: c } = f;
    const picture = ready(f.bgImg) ? f.bgImg : null;
    const key = [W, H, c.bgOpacity, c.bgColorTop, c.bgColorBottom].join('|');
    cached(ctx, 'background', f, key, [picture], (layer) => paintBackground(layer, W, H, c, picture));
  }

  function paintBackground(ctx, W, H, c, picture) {
    if (picture) {
      const scale = Math.max(W / picture.naturalWidth, H / picture.naturalHeight);
      const w = picture.naturalWidth * scale;
      const h = picture.naturalHeight * scale;
      ctx.globalAlpha = c.bgOpacity / 100;
      ctx.drawImage(picture, (W - w) / 2, (H - h) / 2, w, h);
    }
    const gradient = ctx.createLinearGradient(0, 0, 0, H);
    gradient.addColorStop(0, L.rgba(c.bgColorTop, 1));
    gradient.addColorStop(0.7, L.rgba(L.lerp(c.bgColorTop, c.bgColorBottom, 0.3), 1));
    gradient.addColorStop(1, L.rgba(c.bgColorBottom, 1));
    ctx.globalAlpha = picture ? (100 - c.bgOpacity) / 100 : 1;
    ctx.fillStyle = gradient;
    ctx.fillRect(0, 0, W, H);
    ctx.globalAlpha = 1;
  }

  // Solid bars take the base colour once a frame and their opacity as the global alpha, so that a
  // bar makes no colour text of its own.
  function drawBar(ctx, c, g, style, angle, br, h, o) {
    const cos = Math.cos(angle);
    const sin = Math.sin(angle);
    if (style === 'line' || style === 'round' || style === 'rect') {
      const x0 = g.cx + cos * br;
      const y0 = g.cy + sin * br;
      const x1 = g.cx + cos * (br + h);
      const y1 = g.cy + sin * (br + h);
      if (style === 'line') {
        const gradient = ctx.createLinearGradient(x0, y0, x1, y1);
        gradient.addColorStop(0, L.rgba(c.baseColor, o));
        gradient.addColorStop(0.7, L.rgba(c.baseColor, o * 0.5));
        gradient.addColorStop(1, L.rgba(c.bgColorTop, 0));
        ctx.strokeStyle = gradient;
      } else {
        ctx.globalAlpha = o;
      }
      ctx.beginPath();
      ctx.moveTo(x0, y0);
      ctx.lineTo(x1, y1);
      ctx.stroke();
      return;
    }
    const rho = 1.5 * c.barWidth;
    const count = Math.ceil(h / (3 * rho));
    // Dots of one bar never overlap, so a plain "dot" bar is one path filled once.
    if (style === 'dot') {
      ctx.globalAlpha = o;
      ctx.beginPath();
    }
    for (let j = 0; j < count; j++) {
      const x = g.cx + cos * (br + 3 * rho * j);
      const y = g.cy + sin * (br + 3 * rho * j);
      if (style === 'dot') {
        ctx.moveTo(x + rho, y);
        ctx.arc(x, y, rho, 0, TAU);
        continue;
      }
      ctx.globalAlpha = style === 'dot-fade-out' ? o * (1 - 0.9 * j / count) : o * (0.1 + 0.9 * j / count);
      circle(ctx, x, y, rho);
      ctx.fill();
    }
    if (style === 'dot') ctx.fill();
  }

  function drawBars(ctx, f, g) {
    const c = f.config;
    const n = Math.floor(Number(c.visualizerCount) || 0);
    const br = g.r + Number(c.visualizerGap);
    const style = c.visualizerStyle || 'line';
    if (style !== 'line' && style !== 'round' && style !== 'rect' && !kDotStyles.includes(style)) return;
    const solid = L.rgba(c.baseColor, 1);
    ctx.fillStyle = solid;
    ctx.strokeStyle = solid;
    ctx.lineWidth = style === 'line' ? c.barWidth : 2 * c.barWidth;
    ctx.lineCap = style === 'rect' ? 'butt' : 'round';
    for (let i = 0; i < n; i++) {
      const level = f.level(i, n);
      const h = c.visualizerHeight * (1 + c.bounceMultiplier * level);
      drawBar(ctx, c, g, style, (i / n) * TAU - Math.PI / 2, br, h, 0.6 + 0.4 * level);
    }
    ctx.globalAlpha = 1;
  }

  function fillWith(ctx, style, g) {
    ctx.fillStyle = style;
    ctx.fillRect(g.cx - g.r, g.cy - g.r, 2 * g.r, 2 * g.r);
  }

  // The circle of radius r filled: the same pixels as a square filled inside that circle's clip,
  // without the clip's mask.
  function fillDisc(ctx, style, g) {
    ctx.fillStyle = style;
    circle(ctx, g.cx, g.cy, g.r);
    ctx.fill();
  }

  function diagonal(ctx, g, stops) {
    const gradient = ctx.createLinearGradient(g.cx - g.r, g.cy - g.r, g.cx + g.r, g.cy + g.r);
    stops.forEach(([at, color]) => gradient.addColorStop(at, color));
    return gradient;
  }

  function radial(ctx, g, stops) {
    const gradient = ctx.createRadialGradient(g.cx, g.cy, 0, g.cx, g.cy, g.r);
    stops.forEach(([at, color]) => gradient.addColorStop(at, color));
    return gradient;
  }

  function drawDiscFill(ctx, c, g) {
    const style = c.discBgStyle;
    if (style === 'gradient') {
      const gradient = ctx.createRadialGradient(g.cx - 0.3 * g.r, g.cy - 0.3 * g.r, 0, g.cx, g.cy, g.r);
      gradient.addColorStop(0, shade(c.discBgColor, 30));
      gradient.addColorStop(0.5, L.rgba(c.discBgColor, 1));
      gradient.addColorStop(1, shade(c.discBgColor, -20));
      fillDisc(ctx, gradient, g);
    } else if (['solid', 'glow', 'rainbow'].includes(style)) {
      fillDisc(ctx, L.rgba(c.discBgColor, 1), g);
      if (style === 'glow') {
        fillDisc(ctx, radial(ctx, g, [[0, L.rgba(c.baseColor, 0.25)], [0.5, L.rgba(c.baseColor, 0.12)],
          [1, L.rgba(c.baseColor, 0.03)]]), g);
      } else if (style === 'rainbow') {
        fillDisc(ctx, diagonal(ctx, g, kRainbow.map((color, i) => [i / 4, L.rgba(color, 0.18)])), g);
      }
    }
  }

  // Sheen and grooves turn with the disc while it plays.
  function turn(ctx, f, g) {
    if (!(f.playing && f.config.discRotate)) return;
    ctx.translate(g.cx, g.cy);
    ctx.rotate(f.rotation);
    ctx.translate(-g.cx, -g.cy);
  }

  function drawSheen(ctx, f, g) {
    const shine = f.config.discShine;
    let style = null;
    if (shine === 'linear') {
      style = diagonal(ctx, g, [[0, 'rgba(255, 255, 255, 0.15)'], [0.5, 'rgba(255, 255, 255, 0.02)'],
        [1, 'rgba(255, 255, 255, 0.08)']]);
    } else if (shine === 'radial') {
      style = radial(ctx, g, [[0, 'rgba(255, 255, 255, 0.18)'], [0.5, 'rgba(255, 255, 255, 0.06)'],
        [1, 'rgba(255, 255, 255, 0)']]);
    } else if (shine === 'rainbow') {
      style = diagonal(ctx, g, kRainbow.map((color, i) => [i / 4, L.rgba(color, 0.08)]));
    }
    if (!style) return;
    // Turned about the disc's centre, the circle stays where it is and only the sheen turns.
    ctx.save();
    turn(ctx, f, g);
    fillDisc(ctx, style, g);
    ctx.restore();
  }

  function drawGrooves(ctx, f, g) {
    const density = Math.floor(Number(f.config.textureDensity) || 0);
    if (density <= 0) return;
    ctx.save();
    ctx.beginPath();
    ctx.arc(g.cx, g.cy, g.r, 0, TAU);
    ctx.arc(g.cx, g.cy, g.ir, 0, TAU);
    ctx.clip('evenodd');
    turn(ctx, f, g);
    const gap = (g.r - g.ir) / density;
    ctx.lineWidth = 0.5;
    for (let i = 0; i < density; i++) {
      ctx.strokeStyle = 'rgba(255, 255, 255, ' + (0.15 - 0.1 * i / density) + ')';
      circle(ctx, g.cx, g.cy, g.ir + i * gap);
      ctx.stroke();
    }
    ctx.restore();
  }

  function outline(ctx, color, g, radius, width) {
    if (!(width > 0)) return;
    ctx.strokeStyle = L.rgba(color, 1);
    ctx.lineWidth = width;
    circle(ctx, g.cx, g.cy, radius);
    ctx.stroke();
  }

  function centredText(ctx, text, x, y, font, color) {
    ctx.font = font;
    ctx.fillStyle = color;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(text, x, y);
  }

  function drawTitles(ctx, c, g) {
    const yt = g.onDisc(c.titleY);
    centredText(ctx, String(c.songName), g.cx, yt, 'bold ' + c.titleSize + 'px sans-serif', '#ffffff');
    centredText(ctx, String(c.albumName), g.cx, yt + Number(c.titleSize) + 20, c.albumFontSize + 'px sans-serif',
      'rgba(255, 255, 255, 0.6)');
  }

  function drawCentre(ctx, f, g) {
    ctx.save();
    circle(ctx, g.cx, g.cy, g.ir);
    ctx.clip();
    if (ready(f.albumImg)) {
      ctx.drawImage(f.albumImg, g.cx - g.ir, g.cy - g.ir, 2 * g.ir, 2 * g.ir);
      if (!f.playing) fillWith(ctx, 'rgba(0, 0, 0, 0.4)', { cx: g.cx, cy: g.cy, r: g.ir });
    } else {
      fillWith(ctx, 'rgba(255, 255, 255, 0.08)', { cx: g.cx, cy: g.cy, r: g.ir });
    }
    ctx.restore();
  }

  function polygon(ctx, points) {
    ctx.beginPath();
    points.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
    ctx.closePath();
    ctx.fill();
  }

  function drawButtons(ctx, f, g) {
    const c = f.config;
    const s = c.btnSize / 2;
    const { cx, cy, d } = g;
    ctx.fillStyle = L.rgba(c.btnColor, c.btnAlpha / 100);
    if (f.playing) {
      ctx.fillRect(cx - 0.3 * s, cy - 0.35 * s, 0.2 * s, 0.7 * s);
      ctx.fillRect(cx + 0.1 * s, cy - 0.35 * s, 0.2 * s, 0.7 * s);
    } else {
      polygon(ctx, [[cx - 0.2 * s, cy - 0.5 * s], [cx - 0.2 * s, cy + 0.5 * s], [cx + 0.5 * s, cy]]);
    }
    for (const x of [cx - d, cx - d - 50]) {
      polygon(ctx, [[x + 0.2 * s, cy - 0.35 * s], [x - 0.3 * s, cy], [x + 0.2 * s, cy + 0.35 * s]]);
    }
    for (const x of [cx + d, cx + d + 50]) {
      polygon(ctx, [[x - 0.2 * s, cy - 0.35 * s], [x + 0.3 * s, cy], [x - 0.2 * s, cy + 0.35 * s]]);
    }
  }

  function drawSpeaker(ctx, f, g) {
    const c = f.config;
    const q = c.speakerSize / 2;
    const ys = g.onDisc(c.speakerY);
    const x = g.cx;
    const color = L.rgba(c.speakerColor, c.btnAlpha / 100);
    ctx.fillStyle = color;
    ctx.strokeStyle = color;
    ctx.lineWidth = 2;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    polygon(ctx, [[x - 0.3 * q, ys - 0.2 * q], [x, ys - 0.2 * q], [x + 0.3 * q, ys - 0.4 * q],
      [x + 0.3 * q, ys + 0.4 * q], [x, ys + 0.2 * q], [x - 0.3 * q, ys + 0.2 * q]]);
    ctx.beginPath();
    if (f.muted) {
      ctx.moveTo(x + 0.1 * q, ys - 0.2 * q);
      ctx.lineTo(x + 0.4 * q, ys + 0.2 * q);
      ctx.moveTo(x + 0.4 * q, ys - 0.2 * q);
      ctx.lineTo(x + 0.1 * q, ys + 0.2 * q);
    } else {
      ctx.arc(x + 0.1 * q, ys, 0.35 * q, -0.5, 0.5);
      ctx.moveTo(x + 0.1 * q + 0.5 * q * Math.cos(-0.4), ys + 0.5 * q * Math.sin(-0.4));
      ctx.arc(x + 0.1 * q, ys, 0.5 * q, -0.4, 0.4);
    }
    ctx.stroke();
  }

  function lyricColor(c, playTime) {
    if (!c.lyricGradientOn) return L.rgba(c.lyricColor, 1);
    const m = (Math.sin(2 * playTime) + 1) / 2;
    const a = L.hexToRgb(c.lyricColor);
    const b = L.hexToRgb(c.lyricGradient);
    const mix = (p, q) => Math.round(p * (1 - m) + q * m);
    return 'rgba(' + mix(a.r, b.r) + ', ' + mix(a.g, b.g) + ', ' + mix(a.b, b.b) + ', 1)';
  }

  // The current lyric line, outline first and fill over it; nothing when no line is current.
  // The line is drawn once into a layer of its own and copied in while it and its colour stay:
  // drawing an outlined line anew in every frame made the web view's memory grow by a little
  // with each frame of an export, with the default settings.
  function drawLyrics(ctx, f) {
    if (f.lyric === null || f.lyric === undefined) return;
    const c = f.config;
    const x = f.W / 2;
    const y = f.H * c.lyricY / 100;
    const color = lyricColor(c, f.playTime);
    const key = [f.W, f.H, String(f.lyric), c.lyricY, c.lyricSize, c.lyricStroke, c.lyricStrokeWidth, color].join('|');
    const reach = Math.abs(Number(c.lyricSize) || 0) + Math.abs(Number(c.lyricStrokeWidth) || 0) + 8;
    cached(ctx, 'lyric', f, key, [], (layer) => paintLyric(layer, f, x, y, color), [y - reach, y + reach]);
  }

  function paintLyric(ctx, f, x, y, color) {
    const c = f.config;
    ctx.font = 'bold ' + c.lyricSize + 'px sans-serif';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    if (c.lyricStrokeWidth > 0) {
      ctx.strokeStyle = L.rgba(c.lyricStroke, 0.8);
      ctx.lineWidth = c.lyricStrokeWidth;
      ctx.lineJoin = 'round';
      ctx.strokeText(String(f.lyric), x, y);
    }
    ctx.fillStyle = color;
    ctx.fillText(String(f.lyric), x, y);
  }


  // The settings the layers over the sheen depend on.
  const kTopKeys = ['discPosY', 'outerSize', 'innerSize', 'textureDensity', 'outerBorder', 'innerBorder', 'baseColor',
    'songName', 'albumName', 'titleSize', 'albumFontSize', 'titleY', 'btnSize', 'btnColor', 'btnAlpha', 'btnOff',
    'speakerSize', 'speakerY', 'speakerColor'];

  // Grooves, outlines, titles, centre, buttons and speaker: the same in every frame of a song
  // until a setting, the cover or the play state changes. The grooves are circles about the
  // disc's centre, so the disc's turn leaves them where they are and they are drawn unturned.
  function drawDiscTop(ctx, f, g) {
    const c = f.config;
    const album = ready(f.albumImg) ? f.albumImg : null;
    const key = kTopKeys.map((name) => c[name]).join('|') + '|' + f.W + '|' + f.H + '|' + Boolean(f.playing) +
      '|' + Boolean(f.muted);
    cached(ctx, 'discTop', f, key, [album], (layer) => {
      drawGrooves(layer, Object.assign({}, f, { playing: false }), g);
      outline(layer, c.baseColor, g, g.r, Number(c.outerBorder));
      drawTitles(layer, c, g);
      drawCentre(layer, f, g);
      outline(layer, c.baseColor, g, g.ir, Number(c.innerBorder));
      drawButtons(layer, f, g);
      drawSpeaker(layer, f, g);
    }, topBand(c, g));
  }

  // The rows the layers over the sheen can reach: the disc with its outline, the buttons, the
  // speaker and the two title lines, each with room to spare for glyphs and line widths.
  function topBand(c, g) {
    const num = (value) => Math.abs(Number(value) || 0);
    const yt = g.onDisc(c.titleY);
    const title = num(c.titleSize);
    const album = num(c.albumFontSize);
    const ys = g.onDisc(c.speakerY);
    const q = num(c.speakerSize) / 2 + 4;
    const disc = g.r + num(c.outerBorder) + 4;
    const buttons = num(c.btnSize) / 2 + 4;
    const top = Math.min(g.cy - disc, g.cy - buttons, yt - title, yt + title + 20 - album, ys - q);
    const bottom = Math.max(g.cy + disc, g.cy + buttons, yt + title, yt + title + 20 + album, ys + q);
    return [top - 8, bottom + 8];
  }

  function draw(ctx, f) {
    const c = f.config;
    const g = L.discGeometry(c, f.W, f.H);
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    // The background replaces the whole frame: copied in, it needs no clearing first.
    ctx.globalCompositeOperation = 'copy';
    drawBackground(ctx, f);
    ctx.globalCompositeOperation = 'source-over';
    drawBars(ctx, f, g);
    drawDiscFill(ctx, c, g);
    drawSheen(ctx, f, g);
    drawDiscTop(ctx, f, g);
    centredText(ctx, L.fmtTime(f.playTime) + ' / ' + c.totalTime, g.cx, g.onDisc(c.timeY),
      c.timeSize + 'px sans-serif', 'rgba(255, 255, 255, 0.5)');
    drawLyrics(ctx, f);
    ctx.restore();
  }

  root.creatMp4Render = { draw, drawLyrics };
})(window);
