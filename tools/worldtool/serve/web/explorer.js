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
  const DEFAULT_ZOOM = 2;
  const SMALL_SCREEN = window.matchMedia('(max-width: 600px)').matches;
  const message = document.getElementById('message');

  // ---- the address: #seed=S&x=X&y=Y&z=Z ----------------------------------
  function parseSeed(text) {
    text = String(text).trim();
    if (!/^-?\d+$/.test(text)) return null;
    const v = BigInt(text);
    return v < INT64_MIN || v > INT64_MAX ? null : v.toString();
  }
  function parseWhole(text, low, high) {
    if (!/^-?\d{1,16}$/.test(text)) return null;
    const v = Number(text);
    return v < low || v > high ? null : v;
  }
  // The view a link asks for, and what is wrong with it: each bad value is
  // named, and the view falls back to the default for that value alone.
  function parseState(hash) {
    const p = new URLSearchParams(hash.replace(/^#/, ''));
    const s = { seed: info.seed, x: 0, y: 0, z: DEFAULT_ZOOM };
    const faults = [];
    const shown = (v) => (v.length > 24 ? v.slice(0, 24) + '…' : v);
    if (p.has('seed')) {
      const seed = parseSeed(p.get('seed'));
      if (seed === null) faults.push(`seed=${shown(p.get('seed'))} is not a whole number from -9223372036854775808 to 9223372036854775807`);
      else s.seed = seed;
    }
    for (const axis of ['x', 'y']) {
      if (!p.has(axis)) continue;
      const v = parseWhole(p.get(axis), -LIMIT, LIMIT - 1);
      if (v === null) faults.push(`${axis}=${shown(p.get(axis))} is not a whole number from ${-LIMIT} to ${LIMIT - 1}`);
      else s[axis] = v;
    }
    if (p.has('z')) {
      const z = parseWhole(p.get('z'), info.min_zoom, MAX_VIEW_ZOOM);
      if (z === null) faults.push(`z=${shown(p.get('z'))} is not a zoom from ${info.min_zoom} to ${MAX_VIEW_ZOOM}`);
      else s.z = z;
    }
    return { state: s, faults };
  }
  function stateHash(s) { return `#seed=${s.seed}&x=${s.x}&y=${s.y}&z=${s.z}`; }

  const opened = parseState(location.hash);
  const start = opened.state;
  let seed = start.seed;

  const toLatLng = (x, y) => L.latLng(-y, x);
  const gridOf = (ll) => ({ x: Math.floor(ll.lng), y: Math.floor(-ll.lat) });
  const chunkOf = (v) => Math.floor(v / 32);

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

  // The toolbar wraps to its content; the map's top controls sit below it.
  const bar = document.getElementById('bar');
  const fitBar = () => document.documentElement.style.setProperty('--bar-height', `${bar.offsetHeight}px`);
  new ResizeObserver(fitBar).observe(bar);
  fitBar();
  // On a small screen the detail panel spans the bottom, the bottom controls above it.
  const panelBox = document.getElementById('panel');
  const fitPanel = () => document.documentElement.style.setProperty('--panel-height', `${panelBox.offsetHeight}px`);
  new ResizeObserver(fitPanel).observe(panelBox);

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

  // Where the game starts: the player's first tile, (0, 0).
  const startLayer = L.layerGroup([
    L.rectangle(L.latLngBounds(toLatLng(0, 0), toLatLng(1, 1)), { color: '#f0f', weight: 2, fill: false, interactive: false }),
    L.circleMarker(toLatLng(0.5, 0.5), { radius: 6, color: '#000', weight: 2, fillColor: '#f0f', fillOpacity: 1 })
      .bindTooltip('Start: where the game starts, tile (0, 0)', { permanent: true, direction: 'right', className: 'start-label' }),
  ]);

  let world = null;
  let worldVersion = -1;  // the first poll always sets the layer's address
  if (info.world) {
    world = L.tileLayer('/world/{z}/{x}/{y}.png?v={v}', { ...tileOptions, v: 0 });
  }

  terrain.addTo(map);
  startLayer.addTo(map);
  const overlays = { Terrain: terrain, Biomes: biomes, 'Chunk grid': grid, Start: startLayer };
  if (world) overlays['Saved world'] = world;
  L.control.layers(null, overlays, { collapsed: SMALL_SCREEN, position: 'topright' }).addTo(map);
  if (world) world.addTo(map);

  // ---- the readouts: the cursor, the scale -----------------------------------
  const Readout = L.Control.extend({
    onAdd() {
      const div = L.DomUtil.create('div', 'readout');
      L.DomEvent.disableClickPropagation(div);
      return div;
    },
  });
  const scale = new Readout({ position: 'bottomright' }).addTo(map);
  const cursor = new Readout({ position: 'bottomright' }).addTo(map);
  cursor.getContainer().id = 'cursor';
  cursor.getContainer().textContent = 'Cursor: off the map';
  scale.getContainer().id = 'scale';
  function updateScale() {
    // The longest round length (1, 2 or 5 times a power of ten tiles) that
    // fits in 120 pixels.
    const perTile = 2 ** map.getZoom();
    let tiles = 1;
    for (const candidate of [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000]) {
      if (candidate * perTile <= 120) tiles = candidate;
    }
    const el = scale.getContainer();
    el.innerHTML = '<div class="scale-bar"></div><span></span>';
    el.firstChild.style.width = `${Math.max(1, Math.round(tiles * perTile))}px`;
    el.lastChild.textContent = tiles === 1 ? '1 tile' : `${tiles} tiles`;
  }
  map.on('zoomend', updateScale);
  map.on('mousemove', (e) => {
    const g = gridOf(e.latlng);
    cursor.getContainer().textContent = `Cursor: (${g.x}, ${g.y}) chunk (${chunkOf(g.x)}, ${chunkOf(g.y)})`;
  });
  map.on('mouseout', () => { cursor.getContainer().textContent = 'Cursor: off the map'; });

  // ---- legends, each shown while its layer is ---------------------------------
  const Legends = L.Control.extend({
    onAdd() {
      const div = L.DomUtil.create('div', 'legends');
      L.DomEvent.disableClickPropagation(div);
      L.DomEvent.disableScrollPropagation(div);
      // The colour goes in through the style object: the page's policy
      // allows no inline style attribute.
      const swatch = (colour) => `<span class="swatch" data-colour="${colour}"></span>`;
      const open = SMALL_SCREEN ? '' : ' open';
      const biomeRows = info.legend.biomes.map((b) => `${swatch(b.colour)}${b.name}`).join('<br>');
      // The terrain's colours: the tiles' own, or from zoom -5 out the
      // biomes', as the tiles are drawn there.
      div.innerHTML =
        `<details id="terrain-legend"${open}><summary>Terrain</summary><div class="near">` +
        info.legend.tiles.filter((t) => t.name !== 'nothing_tile')
          .map((t) => `${swatch(t.colour)}${t.meaning}`).join('<br>') + '<br>' +
        info.legend.biomes.map((b) => `${swatch(b.ground)}empty ground, ${b.name}`).join('<br>') +
        `</div><div class="far">each pixel the biome most of its chunks have:<br>${biomeRows}</div></details>` +
        `<details id="biome-legend"${open}><summary>Biomes</summary>${biomeRows}</details>`;
      for (const el of div.querySelectorAll('.swatch')) el.style.background = el.dataset.colour;
      return div;
    },
  });
  const legends = new Legends({ position: 'bottomright' }).addTo(map);
  const terrainLegend = legends.getContainer().querySelector('#terrain-legend');
  const biomeLegend = legends.getContainer().querySelector('#biome-legend');
  // Biomes over terrain show the tiles through; alone, in full colour.
  function updateLegends() {
    biomes.options.opacity = map.hasLayer(terrain) ? 0.6 : 1;
    if (map.hasLayer(biomes)) biomes.setOpacity(biomes.options.opacity);
    terrainLegend.hidden = !map.hasLayer(terrain);
    biomeLegend.hidden = !map.hasLayer(biomes);
    legends.getContainer().hidden = terrainLegend.hidden && biomeLegend.hidden;
    const far = map.getZoom() < info.sampled_min_zoom;
    terrainLegend.querySelector('.near').hidden = far;
    terrainLegend.querySelector('.far').hidden = !far;
  }
  map.on('overlayadd overlayremove zoomend', updateLegends);

  // ---- the address and the back button ------------------------------------
  let restoring = false;
  let pushTimer = null;
  function currentState() {
    const c = gridOf(map.getCenter());
    return { seed, x: c.x, y: c.y, z: map.getZoom() };
  }
  // Only a move the user makes is recorded, so a bad link keeps its address
  // until then.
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
    const opened = parseState(location.hash);
    show(opened.state);
    message.textContent = opened.faults.length ? `This link's ${opened.faults.join('; ')}.` : '';
  });
  map.on('moveend', recordView);

  // ---- seed and go-to ---------------------------------------------------
  const seedInput = document.getElementById('seed');
  const gotoInput = document.getElementById('goto');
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
    forgetTile();
    clearFound();
  }
  document.getElementById('seed-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const s = parseSeed(seedInput.value);
    seedInput.classList.toggle('bad', s === null);
    message.textContent = s === null ? 'A seed is a whole number from -9223372036854775808 to 9223372036854775807.' : '';
    if (s !== null && s !== seed) { setSeed(s); recordView(); }
  });
  // The view at a tile, at a zoom where tiles show, with its details kept.
  function goTo(x, y) {
    map.setView(toLatLng(x + 0.5, y + 0.5), Math.max(map.getZoom(), DEFAULT_ZOOM), { animate: false });
    showDetails(x, y, true);
  }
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
    if (target) goTo(target.x, target.y);
  });

  // ---- find -------------------------------------------------------------------
  const findBiome = document.getElementById('find-biome');
  const findMin = document.getElementById('find-min');
  const findResults = document.getElementById('find-results');
  const findStatus = document.getElementById('find-status');
  const findList = document.getElementById('find-list');
  const foundLayer = L.layerGroup().addTo(map);
  findBiome.replaceChildren(...info.legend.biomes.map((b) => new Option(b.name, b.name, false, b.name === 'Lake')));
  let findAsked = 0;
  function clearFound() {
    findAsked++;
    foundLayer.clearLayers();
    findResults.hidden = true;
  }
  // N, NE, E, ... from (x0, y0) towards (x, y), y downwards.
  function direction(x0, y0, x, y) {
    if (x === x0 && y === y0) return 'here';
    const sector = Math.round(Math.atan2(y0 - y, x - x0) / (Math.PI / 4));
    return ['E', 'NE', 'N', 'NW', 'W', 'SW', 'S', 'SE'][(sector + 8) % 8];
  }
  document.getElementById('find-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const min = parseWhole(findMin.value.trim(), 1, 67125249);
    findMin.classList.toggle('bad', min === null);
    message.textContent = min === null ? 'The minimum size is a whole number of chunks from 1 to 67125249.' : '';
    if (min === null) return;
    const from = gridOf(map.getCenter());
    const biome = findBiome.value;
    const asked = ++findAsked;
    foundLayer.clearLayers();
    findResults.hidden = false;
    findStatus.textContent = `Looking for ${biome} from (${from.x}, ${from.y})…`;
    findList.replaceChildren();
    let body;
    try {
      const answer = await fetch(`/api/find?seed=${seed}&x=${from.x}&y=${from.y}&biome=${biome}&min_chunks=${min}`);
      body = await answer.json();
      if (!answer.ok) throw new Error(body.error);
    } catch (err) {
      if (asked === findAsked) findStatus.textContent = `Find failed: ${err.message}`;
      return;
    }
    if (asked !== findAsked) return;
    const size = min > 1 ? ` of ${min} chunks or more` : '';
    findStatus.textContent = body.results.length === 0
      ? `No ${biome} region${size} within 256 chunks of (${from.x}, ${from.y}).`
      : `${biome} regions${size} nearest to (${from.x}, ${from.y}):`;
    findList.replaceChildren(...body.results.map((r, k) => {
      const x = Number(r.tile.x), y = Number(r.tile.y);
      const label = `${Number(r.distance).toFixed(1)} tiles ${direction(from.x, from.y, x, y)}: (${x}, ${y}), chunk (${r.chunk.x}, ${r.chunk.y}), ` +
                    `${r.region_chunks} chunk${r.region_chunks === 1 ? '' : 's'}`;
      L.circleMarker(toLatLng(x + 0.5, y + 0.5), { radius: 7, color: '#000', weight: 2, fillColor: '#ff0', fillOpacity: 1, bubblingMouseEvents: false })
        .bindTooltip(String(k + 1), { permanent: true, direction: 'center', className: 'find-label' })
        .on('click', () => goTo(x, y))
        .addTo(foundLayer);
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = label;
      button.dataset.x = String(x);
      button.dataset.y = String(y);
      button.addEventListener('click', () => goTo(x, y));
      item.append(button);
      return item;
    }));
  });

  // ---- tile details -------------------------------------------------------
  const panel = document.getElementById('panel');
  const panelStatus = document.getElementById('panel-status');
  const panelFields = document.getElementById('panel-fields');
  const IDLE_TEXT = panelStatus.textContent;
  let pinned = null;
  let asked = null;
  let shownTile = null;  // {x, y} of the tile the panel describes
  const marker = L.rectangle(L.latLngBounds(toLatLng(0, 0), toLatLng(1, 1)),
                             { color: '#ff0', weight: 2, fill: false, interactive: false });

  function forgetTile() {
    pinned = null;
    asked = null;
    shownTile = null;
    panel.classList.remove('pinned');
    panelStatus.textContent = IDLE_TEXT;
    panelFields.replaceChildren();
    marker.remove();
  }
  async function showDetails(x, y, pin) {
    const key = `${seed}/${x}/${y}`;
    if (pin) { pinned = key; panel.hidden = false; } else if (pinned || panel.hidden) return;
    if (asked === key) { panel.classList.toggle('pinned', pinned === key); return; }
    asked = key;
    const answer = await fetch(`/api/tile?seed=${seed}&x=${x}&y=${y}`);
    if (asked !== key) return;
    const body = await answer.json();
    if (!answer.ok) { panelStatus.textContent = body.error; return; }
    const f = body.tile;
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
    panelFields.replaceChildren(...Object.entries(f).filter(([n]) => !n.endsWith('_bits')).map(([n, v]) => {
      const row = document.createElement('tr');
      const bits = f[n + '_bits'];
      row.innerHTML = '<td></td><td></td>';
      row.cells[0].textContent = n;
      row.cells[1].textContent = bits ? `${v} (${bits})` : v;
      return row;
    }));
    shownTile = { x, y };
    panel.classList.toggle('pinned', pinned === key);
    marker.setBounds(L.latLngBounds(toLatLng(x, y), toLatLng(x + 1, y + 1)));
    if (!map.hasLayer(marker)) marker.addTo(map);
  }
  document.getElementById('panel-close').addEventListener('click', () => {
    forgetTile();
    panel.hidden = true;  // until the next click or tap on the map
  });
  // The panel never describes a tile that has left the screen.
  map.on('moveend', () => {
    if (shownTile && !map.getBounds().contains(toLatLng(shownTile.x + 0.5, shownTile.y + 0.5))) forgetTile();
  });
  let hoverTimer = null;
  map.on('mousemove', (e) => {
    if (pinned || measuring) return;
    clearTimeout(hoverTimer);
    hoverTimer = setTimeout(() => { const g = gridOf(e.latlng); showDetails(g.x, g.y, false); }, 60);
  });
  map.on('click', (e) => {
    const g = gridOf(e.latlng);
    if (measuring) { measureAt(g); return; }
    const key = `${seed}/${g.x}/${g.y}`;
    if (pinned === key) { pinned = null; panel.classList.remove('pinned'); return; }
    showDetails(g.x, g.y, true);
  });

  // ---- measuring ------------------------------------------------------------
  const measureButton = document.getElementById('measure-button');
  const measureLayer = L.layerGroup().addTo(map);
  let measuring = false;
  let measureFrom = null;
  function setMeasuring(on) {
    measuring = on;
    measureFrom = null;
    measureLayer.clearLayers();
    measureButton.setAttribute('aria-pressed', String(on));
    map.getContainer().style.cursor = on ? 'crosshair' : '';
    message.textContent = on ? 'Measure: click the first point.' : '';
  }
  function measureAt(g) {
    const centre = (p) => toLatLng(p.x + 0.5, p.y + 0.5);
    if (!measureFrom || measureLayer.getLayers().length > 1) {
      measureLayer.clearLayers();
      measureFrom = g;
      L.circleMarker(centre(g), { radius: 4, color: '#0ff', interactive: false }).addTo(measureLayer);
      message.textContent = `Measure: from (${g.x}, ${g.y}); click the second point.`;
      return;
    }
    const dx = g.x - measureFrom.x, dy = g.y - measureFrom.y;
    const text = `${Math.hypot(dx, dy).toFixed(1)} tiles from (${measureFrom.x}, ${measureFrom.y}) to (${g.x}, ${g.y}) ` +
                 `(${Math.abs(dx)} across, ${Math.abs(dy)} down or up)`;
    L.polyline([centre(measureFrom), centre(g)], { color: '#0ff', weight: 3, interactive: false })
      .bindTooltip(`${Math.hypot(dx, dy).toFixed(1)} tiles`, { permanent: true, className: 'find-label' })
      .addTo(measureLayer);
    message.textContent = `Measure: ${text}. Click again to start over.`;
    measureFrom = null;
  }
  measureButton.addEventListener('click', () => setMeasuring(!measuring));
  map.getContainer().addEventListener('keydown', (e) => { if (e.key === 'Escape' && measuring) setMeasuring(false); });

  // ---- copying ------------------------------------------------------------------
  async function copy(text, what) {
    try {
      await navigator.clipboard.writeText(text);
    } catch (err) {
      // Without the clipboard (a page not served from this machine): the
      // old way, through a selected text field.
      const field = document.createElement('textarea');
      field.value = text;
      document.body.append(field);
      field.select();
      const done = document.execCommand('copy');
      field.remove();
      if (!done) { message.textContent = `Copy ${what} by hand: ${text}`; return; }
    }
    message.textContent = `Copied ${what}: ${text}`;
  }
  document.getElementById('copy-coordinates').addEventListener('click', () => {
    const t = pinned && shownTile ? shownTile : gridOf(map.getCenter());
    copy(`${t.x}, ${t.y}`, 'the coordinates');
  });
  document.getElementById('copy-link').addEventListener('click', () => {
    copy(location.href.split('#')[0] + stateHash(currentState()), 'the link');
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
  if (opened.faults.length) {
    message.textContent = `This link's ${opened.faults.join('; ')}.`;
  } else {
    history.replaceState(null, '', stateHash(currentState()));
  }
  updateScale();
  updateLegends();
  window.explorerMap = map;  // for the console and the browser test
  document.body.dataset.ready = '1';
})();
