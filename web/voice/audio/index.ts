// audioCore: routing settings, the device registry and plans, capture and output.
export * from './audioSettings';
export * from './audioRegistry';
export * from './capture';
export * from './output';
export * from './tick';
