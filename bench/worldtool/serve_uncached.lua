-- wrk: every request a tile never asked for before, at zoom ZOOM (default 0),
-- walking east in rows that differ for each of wrk's threads.
local zoom = tonumber(os.getenv("ZOOM") or "0")
local counter = 0
local row = 0
function setup(thread)
  row = row + 1
  thread:set("row", row)
end
function request()
  counter = counter + 1
  return wrk.format("GET", "/tiles/10172020/" .. zoom .. "/" .. counter .. "/" .. (row * 1000) .. ".png")
end
