-- Logs each change of the subtitle text mpv shows, with the playback position it changes at, for
-- tycues --player. Load it with --script=sublog.lua --script-opts-append=sublog-file=LOG (mpvsubs
-- does). Each line of LOG:
--   show SECONDS TEXT   the text shown from then on ("\n" between rows, "\\" for a backslash)
--   clear SECONDS       no text shown from then on
--   end SECONDS         playback reached the end of the file ("stopped" when it did not)
-- SECONDS is mpv's time-pos, which counts from the file's start time; "none" where mpv has none.
-- With sublog-step=yes (and --pause) the script steps through the video a picture at a time and
-- looks at the text of each, so that what it logs does not depend on how busy the machine is.
local options = { file = "", step = false }
require("mp.options").read_options(options, "sublog")

local log = assert(io.open(options.file, "w"), "sublog: cannot write " .. options.file)

local function position()
  local t = mp.get_property_number("time-pos")
  return t and string.format("%.6f", t) or "none"
end

local function write(line)
  log:write(line, "\n")
  log:flush()
end

local shown = ""
local function look(text)
  text = text or ""
  if text == shown then return end
  shown = text
  if text == "" then
    write("clear " .. position())
  else
    local escaped = text:gsub("\\", "\\\\"):gsub("\r?\n", "\\n")
    write("show " .. position() .. " " .. escaped)
  end
end

if options.step then
  -- Each new position is a picture shown: its text, then the next picture.
  mp.observe_property("time-pos", "number", function(_, t)
    if t == nil then return end
    look(mp.get_property("sub-text"))
    mp.command("frame-step")
  end)
else
  mp.observe_property("sub-text", "string", function(_, text) look(text) end)
end

mp.register_event("end-file", function(event)
  write((event.reason == "eof" and "end " or "stopped ") .. position())
end)

mp.register_event("shutdown", function() log:close() end)
