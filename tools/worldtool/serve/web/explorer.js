// The seed explorer's page: a Leaflet map in plain (non-geographic)
// coordinates, one map unit per grid tile. Leaflet's latitude grows upwards
// and the game's y downwards, so a grid tile (x, y) is at LatLng(-y, x);
// with that, Leaflet's tile numbers at zoom z are exactly the server's
// /tiles/SEED/z/TX/TY.png.
'use strict';

(async function () {
  const INT64_MIN = -(2n ** 63n);
  const INT64_MAX = 2n ** 63n - 1n;
  const info = await (await fetch('/api/info')).json();
  const LIMIT = info.grid_limit;
  const MAX_VIEW_ZOOM = info.max_zoom + 2;  // beyond the tiles' own pixels, enlarged

  // ---- the address: #seed=S&x=X&y=Y&z=Z ----------------------------------
  function parseSeed(text) {
    text = String(text).trim();
    if (!/^-?\d+$/.test(text)) return null;
    const v = BigInt(text);
    return v < INT64_MIN || v > INT64_MAX ? null : v.toString();
  }
  function parseState(hash) {
    const p = new URLSearchParams(hash.replace(/^#/, ''));
    const seed = parseSeed(p.get('seed') ?? '');
    const x = Number(p.get('x')), y = Number(p.get('y')), z = Number(p.get('z'));
    if (seed === null || !Number.isInteger(x) || !Number.isInteger(y) || !Number.isInteger(z)) return null;
    if (Math.abs(x) > LIMIT || Math.abs(y) > LIMIT || z < info.min_zoom || z > MAX_VIEW_ZOOM) return null;
    return { seed, x, y, z };
  }
  function stateHash(s) { return `#seed=${s.seed}&x=${s.x}&y=${s.y}&z=${s.z}`; }

  const start = parseState(location.hash) ?? { seed: info.seed, x: 0, y: 0, z: 2 };
  let seed = start.seed;

  const toLatLng = (x, y) => L.latLng(-y, x);
  const gridOf = (ll) => ({ x: Math.floor(ll.lng), y: Math.floor(-ll.lat) });

  const map = L.map('map', {
    crs: L.CRS.Simple,
    minZoom: info.min_zoom,
    maxZoom: MAX_VIEW_ZOOM,
    zoomSnap: 1,
    keyboard: true,
    attributionControl: false,
    fadeAnimation: false,
    maxBounds: L.latLngBounds(toLatLng(-LIMIT, LIMIT), toLatLng(LIMIT, -LIMIT)),
  });
  const bounds = L.latLngBounds(toLatLng(-LIMIT, LIMIT), toLatLng(LIMIT, -LIMIT));
  const tileOptions = {
    tileSize: 256, minZoom: info.min_zoom, maxZoom: MAX_VIEW_ZOOM, minNativeZoom: info.min_zoom,
    maxNativeZoom: info.max_zoom, noWrap: true, bounds, keepBuffer: 1,
  };

  // ---- layers -----------------------------------------------------------
  const terrain = L.tileLayer('/tiles/{seed}/{z}/{x}/{y}.png', { ...tileOptions, seed });
  const biomes = L.tileLayer('/tiles/{seed}/{z}/{x}/{y}.png?biomes=1', { ...tileOptions, seed, opacity: 0.6 });

  // The chunk grid: lines every chunk (or every 2^k chunks, so that lines
  // stay at least 24 pixels apart), labelled where there is room.
  const ChunkGrid = L.GridLayer.extend({
    createTile(coords) {
      const tile = document.createElement('canvas');
      tile.width = tile.height = 256;
      const ctx = tile.getContext('2d');
      const scale = 2 ** coords.z;  // pixels per grid tile
      let step = 32;  // grid tiles between lines
      while (step * scale < 24) step *= 2;
      const x0 = coords.x * 256 / scale, y0 = coords.y * 256 / scale;
      const span = 256 / scale;
      ctx.strokeStyle = 'rgba(255,255,255,0.75)';
      ctx.fillStyle = '#fff';
      ctx.font = '11px monospace';
      ctx.shadowColor = '#000';
      ctx.shadowBlur = 2;
      ctx.lineWidth = 1;
      for (let gx = Math.ceil(x0 / step) * step; gx < x0 + span; gx += step) {
        const px = Math.round((gx - x0) * scale) + 0.5;
        ctx.beginPath(); ctx.moveTo(px, 0); ctx.lineTo(px, 256); ctx.stroke();
      }
      for (let gy = Math.ceil(y0 / step) * step; gy < y0 + span; gy += step) {
        const py = Math.round((gy - y0) * scale) + 0.5;
        ctx.beginPath(); ctx.moveTo(0, py); ctx.lineTo(256, py); ctx.stroke();
      }
      if (step * scale >= 64) {
        for (let gx = Math.ceil(x0 / step) * step; gx < x0 + span; gx += step) {
          for (let gy = Math.ceil(y0 / step) * step; gy < y0 + span; gy += step) {
            ctx.fillText(`${gx / 32},${gy / 32}`, (gx - x0) * scale + 3, (gy - y0) * scale + 12);
          }
        }
      }
      return tile;
    },
  });
  const grid = new ChunkGrid({ tileSize: 256, minZoom: info.min_zoom, maxZoom: MAX_VIEW_ZOOM, noWrap: true, bounds });

  let world = null;
  let worldVersion = -1;  // the first poll always sets the layer's address
  if (info.world) {
    world = L.tileLayer('/world/{z}/{x}/{y}.png?v={v}', { ...tileOptions, v: 0 });
  }

  terrain.addTo(map);
  const overlays = { Terrain: terrain, Biomes: biomes, 'Chunk grid': grid };
  if (world) overlays['Saved world'] = world;
  L.control.layers(null, overlays, { collapsed: false, position: 'topright' }).addTo(map);
  if (world) world.addTo(map);

  // Biomes over terrain show the tiles through; alone, in full colour.
  function updateBiomeLook() {
    biomes.setOpacity(map.hasLayer(terrain) ? 0.6 : 1);
    document.getElementById('legend').hidden = !map.hasLayer(biomes);
  }
  map.on('overlayadd overlayremove', updateBiomeLook);

  const legend = document.getElementById('legend');
  legend.innerHTML = '<b>Biomes</b><br>' + info.legend.biomes.map((b) =>
    `<span class="swatch" style="background:${b.colour}"></span>${b.name}`).join('<br>');

  // ---- the address and the back button ------------------------------------
  let restoring = false;
  let pushTimer = null;
  function currentState() {
    const c = gridOf(map.getCenter());
    return { seed, x: c.x, y: c.y, z: map.getZoom() };
  }
  function recordView() {
    if (restoring) return;
    clearTimeout(pushTimer);
    pushTimer = setTimeout(() => {
      const hash = stateHash(currentState());
      if (hash !== location.hash) history.pushState(null, '', hash);
    }, 400);
  }
  function show(s) {
    restoring = true;
    setSeed(s.seed);
    map.setView(toLatLng(s.x + 0.5, s.y + 0.5), s.z, { animate: false });
    restoring = false;
  }
  window.addEventListener('popstate', () => {
    const s = parseState(location.hash);
    if (s) show(s);
  });
  map.on('moveend', recordView);

  // ---- seed and go-to ---------------------------------------------------
  const seedInput = document.getElementById('seed');
  const gotoInput = document.getElementById('goto');
  const message = document.getElementById('message');
  let seedShown = null;
  function setSeed(s) {
    if (s === seedShown) return;
    seedShown = s;
    seed = s;
    seedInput.value = s;
    terrain.options.seed = s;
    biomes.options.seed = s;
    terrain.redraw();
    biomes.redraw();
    if (world) {
      // The folder was saved with the server's seed; over another it means nothing.
      if (s === info.seed) { if (!map.hasLayer(world)) world.addTo(map); } else if (map.hasLayer(world)) world.remove();
    }
    pinned = null;
  }
  document.getElementById('seed-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const s = parseSeed(seedInput.value);
    seedInput.classList.toggle('bad', s === null);
    message.textContent = s === null ? 'A seed is a whole number from -9223372036854775808 to 9223372036854775807.' : '';
    if (s !== null && s !== seed) { setSeed(s); recordView(); }
  });
  document.getElementById('goto-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const m = gotoInput.value.trim().match(/^(chunk\s+|c\s*)?\(?\s*(-?\d+)\s*[, ]\s*(-?\d+)\s*\)?$/i);
    let target = null;
    if (m) {
      const k = m[1] ? 32 : 1;
      const x = Number(m[2]) * k + (m[1] ? 16 : 0), y = Number(m[3]) * k + (m[1] ? 16 : 0);
      if (Math.abs(x) < LIMIT && Math.abs(y) < LIMIT) target = { x, y };
    }
    gotoInput.classList.toggle('bad', target === null);
    message.textContent = target === null ? 'Go to takes "x, y" (grid) or "chunk cx, cy", within ±2147483647.' : '';
    if (target) {
      map.setView(toLatLng(target.x + 0.5, target.y + 0.5), Math.max(map.getZoom(), 2), { animate: false });
      showDetails(target.x, target.y, true);
    }
  });

  // ---- tile details -------------------------------------------------------
  const panel = document.getElementById('panel');
  const panelStatus = document.getElementById('panel-status');
  const panelFields = document.getElementById('panel-fields');
  let pinned = null;
  let asked = null;
  const marker = L.rectangle(L.latLngBounds(toLatLng(0, 0), toLatLng(1, 1)),
                             { color: '#ff0', weight: 2, fill: false, interactive: false });

  async function showDetails(x, y, pin) {
    const key = `${seed}/${x}/${y}`;
    if (pin) pinned = key; else if (pinned) return;
    if (asked === key) return;
    asked = key;
    const answer = await fetch(`/api/tile?seed=${seed}&x=${x}&y=${y}`);
    if (asked !== key) return;
    const body = await answer.json();
    if (!answer.ok) { panelStatus.textContent = body.error; return; }
    const f = Object.fromEntries(body.fields);
    const [cx, cy] = f.chunk.split(','), [lx, ly] = f.local.split(',');
    // A tile the saved world changed (a collected tree) is what the game,
    // playing that folder, shows; the seed's own tile follows it.
    const type = body.saved_type ?? f.type;
    const tile = body.saved_tile ? `${body.saved_tile} (the seed's: ${f.tile})` : f.tile;
    const lines = [
      `POS: [${x},${y}] : ${type} | Chunk: [${cx},${cy}] : ${f.biome}`,
      `Grid: (${x},${y}) Chunk: (${cx},${cy}) Local: (${lx},${ly})`,
      `Tile: ${tile}` + (body.saved ? `  Saved: ${body.saved}` : ''),
    ];
    panelStatus.textContent = lines.join('\n');
    panelStatus.style.whiteSpace = 'pre';
    panelFields.replaceChildren(...body.fields.filter(([n]) => !n.endsWith('_bits')).map(([n, v]) => {
      const row = document.createElement('tr');
      const bits = f[n + '_bits'];
      row.innerHTML = '<td></td><td></td>';
      row.cells[0].textContent = n;
      row.cells[1].textContent = bits ? `${v} (${bits})` : v;
      return row;
    }));
    panel.classList.toggle('pinned', pinned === key);
    marker.setBounds(L.latLngBounds(toLatLng(x, y), toLatLng(x + 1, y + 1)));
    if (!map.hasLayer(marker)) marker.addTo(map);
  }
  let hoverTimer = null;
  map.on('mousemove', (e) => {
    if (pinned) return;
    clearTimeout(hoverTimer);
    hoverTimer = setTimeout(() => { const g = gridOf(e.latlng); showDetails(g.x, g.y, false); }, 60);
  });
  map.on('click', (e) => {
    const g = gridOf(e.latlng);
    const key = `${seed}/${g.x}/${g.y}`;
    if (pinned === key) { pinned = null; panel.classList.remove('pinned'); return; }
    showDetails(g.x, g.y, true);
  });

  // ---- the saved world: poll for changes ------------------------------------
  if (world) {
    setInterval(async () => {
      try {
        const w = await (await fetch('/api/world')).json();
        if (w.version !== worldVersion) {
          worldVersion = w.version;
          world.setUrl(`/world/{z}/{x}/{y}.png?v=${w.version}`);
          document.body.dataset.worldVersion = String(w.version);
        }
      } catch (err) { /* the server is gone or busy; try again */ }
    }, 500);
  }

  // ---- help -------------------------------------------------------------------
  const help = document.getElementById('help');
  document.getElementById('help-button').addEventListener('click', () => { help.hidden = !help.hidden; });
  document.getElementById('help-close').addEventListener('click', () => { help.hidden = true; });

  show(start);
  history.replaceState(null, '', stateHash(currentState()));
  updateBiomeLook();
  window.explorerMap = map;  // for the console and the browser test
  document.body.dataset.ready = '1';
})();
