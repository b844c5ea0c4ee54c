-- Run by ardour7-lua (headless session, dummy engine): a session of many stereo tracks, each with the
-- product given a user preset of its own from Ardour's preset list, saved, closed and loaded again, as a
-- user opens a mix. Arguments: the session folder (must not exist) and the presets' labels joined by "|",
-- one track each. Prints each track's latency once the session is loaded again ("latency <n> <samples>"),
-- then plays it for a second once it rolls ("rolled true", at most 10 s after it is asked to) and prints
-- "done". Each line is flushed as it is printed.
local dir, labels = arg[1], arg[2]
local name = dir:match("([^/]+)/*$")

local function say(...)
  print(...)
  io.stdout:flush()
end

assert(create_session(dir, name, 48000), "cannot create the session")
local n = 0
for label in labels:gmatch("[^|]+") do
  n = n + 1
  local track = Session:new_audio_track(2, 2, nil, 1, "T" .. n, ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true):front()
  local proc = ARDOUR.LuaAPI.new_plugin(Session, "ZORVA Mag Stage", ARDOUR.PluginType.VST3, "")
  assert(not proc:isnil(), "Ardour cannot instantiate the plug-in")
  assert(track:add_processor_by_index(proc, 0, nil, true), "cannot insert the plug-in")
  local plugin = proc:to_insert():plugin(0)
  local preset = plugin:preset_by_label(label)
  assert(preset and preset.label == label, "Ardour does not list the preset " .. label)
  assert(plugin:load_preset(preset), "cannot load the preset " .. label)
end
say("made", n)
Session:save_state("", false, false, false, false, false)
close_session()

assert(load_session(dir, name), "cannot load the session")
say("loaded")
for i = 1, n do
  say("latency", i, Session:route_by_name("T" .. i):nth_plugin(0):signal_latency())
end
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
local asked = 0
while not Session:transport_rolling() and asked < 10000 do
  ARDOUR.LuaAPI.usleep(10000)
  asked = asked + 10
end
say("rolled", Session:transport_rolling())
ARDOUR.LuaAPI.usleep(1000000)
close_session()
say("done")
