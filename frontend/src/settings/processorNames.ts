// The recognisers by a name a player understands; the settings keep the IDs.
const names: Record<string, string> = {
  'processor-a': 'Fast streaming recogniser (English)',
  'processor-b': 'Whisper small (English)',
  'processor-c': 'Parakeet, most accurate (English)',
  'processor-d': 'Whisper tiny, smallest (English)',
  'processor-e': 'Parakeet, many languages',
};

export function processorName(id: string): string {
  return names[id] || id;
}
