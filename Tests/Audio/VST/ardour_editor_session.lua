-- Run by ardour7-lua (headless, dummy engine): makes the session the editor test opens in Ardour's own
-- window: a stereo track "Stereo" with the product as its only plug-in, every parameter as a new instance
-- starts, saved. Argument: the session folder (must not exist); the session is named "editor".
local dir = arg[1]
assert(create_session(dir, "editor", 48000), "cannot create the session")
local track = Session:new_audio_track(2, 2, nil, 1, "Stereo", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
local proc = ARDOUR.LuaAPI.new_plugin(Session, "ZORVA Mag Stage", ARDOUR.PluginType.VST3, "")
assert(not proc:isnil(), "Ardour cannot instantiate the plug-in")
print("inserted", track:add_processor_by_index(proc, 0, nil, true))
Session:save_state("", false, false, false, false, false)
close_session()
print("done")
