-- POST /api/priorities with the lines named in BENCH_LINES (ids separated by commas); the
-- priorities change with every request, so that each one really writes.
local ids = {}
for id in string.gmatch(os.getenv("BENCH_LINES") or "", "%d+") do ids[#ids + 1] = id end
local n = 0

request = function()
  n = n + 1
  local lines = {}
  for i, id in ipairs(ids) do
    lines[#lines + 1] = string.format('{"FWBInterID": %s, "FPriority": %d}', id, (n + i) % 97)
  end
  return wrk.format("POST", "/api/priorities", {["Content-Type"] = "application/json"},
                    '{"lines": [' .. table.concat(lines, ", ") .. ']}')
end
