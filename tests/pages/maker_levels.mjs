// Runs in the maker's page, in Chromium and in the real window alike: the export's levels of the
// first `frames` frames at `fps` beside a web audio analyser of the live one's settings that is
// stopped at each frame's moment, as the export read its levels before. Answers how many frames
// each gave, the largest byte gap, how many bytes differ, and the sum of frame `loudFrame`'s
// levels, which shows that the song was heard at all.
export async function levelsBesideAnalyser({ fps, frames, loudFrame }) {
  const p = creatMp4Page;
  const plan = await p.planExport(fps);
  const count = frames ?? plan.levels.length;
  const encoded = await (await fetch(assetUrl(p.videoFiles.audio))).arrayBuffer();
  const buffer = await p.audioContext.decodeAudioData(encoded);
  const context = new OfflineAudioContext(buffer.numberOfChannels, buffer.length, buffer.sampleRate);
  const source = context.createBufferSource();
  source.buffer = buffer;
  const gain = context.createGain();
  gain.gain.value = p.audioElement.volume;
  const analyser = context.createAnalyser();
  analyser.fftSize = p.analyser.fftSize;
  analyser.smoothingTimeConstant = p.analyser.smoothingTimeConstant;
  source.connect(gain).connect(analyser).connect(context.destination);
  source.start(0);
  const reference = [new Uint8Array(analyser.frequencyBinCount)];
  for (let i = 1; i < count; i++) {
    context.suspend(i / fps).then(() => {
      const bytes = new Uint8Array(analyser.frequencyBinCount);
      analyser.getByteFrequencyData(bytes);
      reference.push(bytes);
      context.resume();
    });
  }
  await context.startRendering();
  let largest = 0;
  let differing = 0;
  for (let i = 0; i < reference.length; i++) {
    for (let k = 0; k < reference[i].length; k++) {
      const gap = Math.abs(reference[i][k] - plan.levels[i][k]);
      largest = Math.max(largest, gap);
      if (gap) differing++;
    }
  }
  return { frames: [reference.length, plan.levels.length], largest, differing,
    loud: plan.levels[loudFrame].reduce((sum, byte) => sum + byte, 0) };
}
