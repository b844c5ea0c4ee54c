-- Run by ardour7-lua (headless session, dummy engine): a session with one track that plays a sound file
-- through the product, exported as Ardour exports a mix. Arguments: the session folder (must not exist;
-- its last name is the session's name), the track's input channels (1: a mono track, 2: stereo), the sound
-- file (its channels: one per input), a file holding the plug-in's state as Ardour stores it (base64,
-- "" for the state a new instance has), the export folder, the export preset's id and, optionally, the
-- labels of presets to choose from Ardour's own preset list once the session is loaded, one after the
-- other 1.5 s apart and joined by "|", as a user chooses them from the mixer strip's "Presets" menu with
-- the plug-in's window closed.
--
-- Lua cannot place a region, so the script saves the session, writes the file's source, its region on
-- the track's playlist (at 0.1 s), the session range, the track's connections to the master bus and the
-- plug-in's state into the session file, and loads it again. It prints the track's latency as the
-- session sees it ("latency N"), "exporting" as the export starts and the export's result ("export true").
-- Each line is flushed as it is printed: Ardour may end by a signal afterwards (its damaged heap), which
-- would lose what the standard output still held.
local dir, inputs, sound, stateFile, exportDir, preset, choices =
  arg[1], tonumber(arg[2]), arg[3], arg[4], arg[5], arg[6], arg[7] or ""
local name = dir:match("([^/]+)/*$")
local rate, position = 48000, 4800

local function say(...)
  print(...)
  io.stdout:flush()
end
local function readFile(path)
  local f = assert(io.open(path, "rb"), "cannot read " .. path)
  local text = f:read("a")
  f:close()
  return text
end
local function writeFile(path, text)
  local f = assert(io.open(path, "wb"), "cannot write " .. path)
  f:write(text)
  f:close()
end
-- Replaces the first `old` (plain text) by `new`; fails when it is missing.
local function replace(text, old, new)
  local at, to = text:find(old, 1, true)
  assert(at, "the session file lacks " .. old)
  return text:sub(1, at - 1) .. new .. text:sub(to + 1)
end

assert(create_session(dir, name, rate), "cannot create the session")
local track = Session:new_audio_track(inputs, 2, nil, 1, "Track", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
local proc = ARDOUR.LuaAPI.new_plugin(Session, "ZORVA Mag Stage", ARDOUR.PluginType.VST3, "")
assert(not proc:isnil(), "Ardour cannot instantiate the plug-in")
say("inserted", track:add_processor_by_index(proc, 0, nil, true))
Session:save_state("", false, false, false, false, false)
close_session()

-- The sound file's frames: a 32-bit float WAV of `inputs` channels (RIFF header, "data" at byte 36).
local wav = readFile(sound)
local frames = string.unpack("<I4", wav, 41) // (4 * inputs)
writeFile(dir .. "/interchange/" .. name .. "/audiofiles/sound.wav", wav)

-- Times as Ardour 7 writes them: "a" and superclock ticks (282240000 a second); a length also names
-- its position.
local function ticks(samples) return "a" .. math.tointeger(samples * (282240000 // rate)) end
local sources, sourceIds = {}, ""
for c = 0, inputs - 1 do
  sources[#sources + 1] = string.format('    <Source name="sound.wav" type="audio" flags="" id="%d" ' ..
    'captured-for="" take-id="" channel="%d" origin="" gain="1"/>', 900 + c, c)
  sourceIds = sourceIds .. string.format(' source-%d="%d" master-source-%d="%d"', c, 900 + c, c, 900 + c)
end
local function region(id, at, whole)
  return string.format('<Region name="sound" muted="0" opaque="1" locked="0" video-locked="0" ' ..
    'automatic="0" whole-file="%d" import="0" external="0" sync-marked="0" left-of-split="0" ' ..
    'right-of-split="0" hidden="0" position-locked="0" valid-transients="0" start="a0" length="%s@%s" ' ..
    'position="%s" beat="0" sync-position="a0" ancestral-start="a0" ancestral-length="a0@a0" stretch="1" ' ..
    'shift="1" layering-index="0" tags="" envelope-active="0" default-fade-in="0" default-fade-out="0" ' ..
    'fade-in-active="0" fade-out-active="0" scale-amplitude="1" id="%d" type="audio" first-edit="nothing"%s ' ..
    'channels="%d"/>', whole, ticks(frames), ticks(at), ticks(at), id, sourceIds, inputs)
end

local path = dir .. "/" .. name .. ".ardour"
local session = readFile(path)
session = replace(session, "<Sources/>", "<Sources>\n" .. table.concat(sources, "\n") .. "\n  </Sources>")
session = replace(session, "<Regions/>", "<Regions>\n    " .. region(910, 0, 1) .. "\n  </Regions>")
local playlist = session:match('<Playlist id="%d+" name="Track"[^>]-/>')
assert(playlist, "the session file has no playlist for the track")
session = replace(session, playlist, playlist:sub(1, -3) .. ">\n      " .. region(911, position, 0) ..
  "\n    </Playlist>")
session = replace(session, "<Locations/>", string.format('<Locations>\n    <Location id="920" name="session" ' ..
  'start="%s" end="%s" flags="IsSessionRange" locked="0" timestamp="0" cue="0"/>\n  </Locations>',
  ticks(position), ticks(position + frames)))
-- A new track is connected to the master bus only when the engine ran with ports to connect.
for c = 1, 2 do
  local unconnected = string.format('<Port type="audio" name="Track/audio_out %d"/>', c)
  if session:find(unconnected, 1, true) then
    session = replace(session, unconnected, string.format('<Port type="audio" name="Track/audio_out %d">' ..
      '\n          <Connection other="Master/audio_in %d"/>\n        </Port>', c, c))
  end
end
if stateFile ~= "" then
  local chunk = session:match("<chunk>.-</chunk>")
  assert(chunk, "the session file holds no plug-in state")
  session = replace(session, chunk, "<chunk>" .. readFile(stateFile) .. "</chunk>")
end
writeFile(path, session)

assert(load_session(dir, name), "cannot load the session")
for label in choices:gmatch("[^|]+") do
  local plugin = Session:route_by_name("Track"):nth_plugin(0):to_insert():plugin(0)
  local chosen = plugin:preset_by_label(label)
  assert(chosen and chosen.label == label, "Ardour does not list the preset " .. label)
  say("chosen", label, plugin:load_preset(chosen))
  ARDOUR.LuaAPI.usleep(1500000)
end
say("latency", Session:route_by_name("Track"):signal_latency())
say("plugin latency", Session:route_by_name("Track"):nth_plugin(0):signal_latency())
local export = Session:simple_export()
assert(export:set_preset(preset), "no export preset " .. preset)
export:set_folder(exportDir)
export:set_range(Session:current_start_sample(), Session:current_end_sample())
say("exporting")
-- Printed as soon as the file is written: Ardour 7.3 may abort while it frees the export's channels
-- afterwards (with or without a plug-in on the track).
say("export", export:run_export())
close_session()
