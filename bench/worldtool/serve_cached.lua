-- wrk: the same 64 tiles again and again, all in the cache after the first
-- round.
local counter = 0
function request()
  counter = (counter + 1) % 64
  return wrk.format("GET", "/tiles/10172020/2/" .. (counter % 8) .. "/" .. math.floor(counter / 8) .. ".png")
end
